// The AVX-512 forms (F, BW, VL, VBMI, VBMI2) of the plain runs of
// simd/scalar.h, with the same contract: each converts whole 64-byte blocks
// while the room allows, stops at the first character of a block that is not
// plain (a character boundary), and leaves the tail to the scalar form, so
// that its result is the scalar form's, byte for byte.
//
// Big5 input: a byte of 0x80 or more is a lead unless the byte before it was
// one, so within a run of high bytes the leads are every other byte from the
// run's start. A block starts at a character; a lead in its last byte is left
// to the next block. The characters' first and second bytes are compressed
// into 16-bit keys, which gathers turn into code points.
#ifndef SIMD_AVX512_H
#define SIMD_AVX512_H

#include "simd/form.h"
#include "simd/scalar.h"

#if defined(HK_SIMD_X86)
#include <immintrin.h>

#include <iterator>
#include <utility>

// g++ 12 takes the intrinsics' own undefined vectors for uninitialised reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace simd::avx512 {

inline constexpr size_t BLOCK = 64;

// The leads among the high bytes of a block that starts at a character: the
// runs that start at an even byte have their leads at even bytes, the others
// at odd ones; adding each even run's first bit clears exactly that run.
inline constexpr uint64_t big5_leads(uint64_t high) {
  constexpr uint64_t EVEN = 0x5555555555555555u;
  const uint64_t run_starts = high & ~(high << 1);
  const uint64_t even_runs = high & ~(high + (run_starts & EVEN));
  return (even_runs & EVEN) | (high & ~even_runs & ~EVEN);
}

// A byte shuffle that swaps the bytes of each 32-bit lane.
alignas(64) inline constexpr unsigned char BSWAP32[64] = {
    3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
    3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

// Byte i of the result is byte i + k of v (wrapping; the callers ignore those).
HK_TARGET_AVX512 inline __m512i bytes_from(__m512i v, int k) {
  alignas(64) static constexpr unsigned char IOTA[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const __m512i idx = _mm512_add_epi8(_mm512_load_si512(IOTA), _mm512_set1_epi8(static_cast<char>(k)));
  return _mm512_permutexvar_epi8(idx, v);
}

// The byte position of the k-th set bit of m.
HK_TARGET_AVX512 inline size_t nth_bit(uint64_t m, size_t k) {
  return static_cast<size_t>(__builtin_ctzll(_pdep_u64(uint64_t{1} << k, m)));
}

// One Big5 block's characters: the mask of their first bytes, where the
// block's plain part ends (a NUL that stops, a lead in the last byte), and
// the 16-bit keys (first byte high, second byte low, 0 for ASCII's second).
struct Big5Block {
  uint64_t starts;
  size_t end;
  bool more;  // the next block may go on from end
  size_t count;
};

HK_TARGET_AVX512 inline Big5Block big5_block(__m512i v, bool nul_stops, uint16_t *keys) {
  const uint64_t high = _mm512_movepi8_mask(v);
  const uint64_t leads = big5_leads(high);
  uint64_t starts = ~(leads << 1);
  size_t end = BLOCK;
  bool more = true;
  if (leads >> 63) {
    starts &= ~(uint64_t{1} << 63);
    end = BLOCK - 1;
  }
  if (nul_stops) {
    if (const uint64_t z = _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) & starts) {
      end = static_cast<size_t>(__builtin_ctzll(z));
      starts &= (uint64_t{1} << end) - 1;
      more = false;
    }
  }
  // Up to the last two-byte character when half a block of ASCII or more
  // follows it: that is the next block's prefix. A shorter tail stays with
  // the block as keys, which costs less than a pass of its own (2-8% on the
  // CJK mix).
  if (const uint64_t lim = leads & (end < BLOCK ? (uint64_t{1} << end) - 1 : ~uint64_t{0})) {
    const size_t island_end = static_cast<size_t>(63 - __builtin_clzll(lim)) + 2;
    if (island_end + BLOCK / 2 <= end) {
      end = island_end;
      starts &= (uint64_t{1} << end) - 1;
      more = true;
    }
  }
  const __m512i first = _mm512_maskz_compress_epi8(starts, v);
  __m512i second = _mm512_maskz_compress_epi8(starts, bytes_from(v, 1));
  second = _mm512_maskz_mov_epi8(_mm512_movepi8_mask(first), second);
  alignas(64) static constexpr unsigned char LO[64] = {0,  64, 1,  65, 2,  66, 3,  67, 4,  68, 5,  69, 6,  70, 7,  71,
                                                       8,  72, 9,  73, 10, 74, 11, 75, 12, 76, 13, 77, 14, 78, 15, 79,
                                                       16, 80, 17, 81, 18, 82, 19, 83, 20, 84, 21, 85, 22, 86, 23, 87,
                                                       24, 88, 25, 89, 26, 90, 27, 91, 28, 92, 29, 93, 30, 94, 31, 95};
  const __m512i lo = _mm512_load_si512(LO);
  const __m512i hi = _mm512_add_epi8(lo, _mm512_set1_epi8(32));
  _mm512_storeu_si512(keys, _mm512_permutex2var_epi8(second, lo, first));
  _mm512_storeu_si512(keys + 32, _mm512_permutex2var_epi8(second, hi, first));
  return {starts, end, more, static_cast<size_t>(__builtin_popcountll(starts))};
}

// How many bytes of a block lead before the first that is no ASCII
// character (0x80 or more, or NUL when NUL stops): 64 for none.
HK_TARGET_AVX512 inline size_t ascii_prefix(__m512i v, bool nul_stops, bool &nul) {
  const uint64_t high = _mm512_movepi8_mask(v);
  const uint64_t z = nul_stops ? _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) : 0;
  const uint64_t stop = high | z;
  if (stop == 0) return BLOCK;
  const size_t f = static_cast<size_t>(__builtin_ctzll(stop));
  nul = z >> f & 1;
  return f;
}

// A block's ASCII prefix copied to a byte output, advancing the counts:
// whether there was one, or a NUL that stops the run.
enum class Prefix { none, taken, stop };
HK_TARGET_AVX512 inline Prefix copy_ascii_prefix(__m512i v, bool nul_stops, unsigned char *out, size_t &i, size_t &o,
                                                 size_t &c) {
  bool nul = false;
  const size_t f = ascii_prefix(v, nul_stops, nul);
  if (f != 0) {
    _mm512_storeu_si512(out + o, v);
    i += f;
    o += f;
    c += f;
  }
  if (nul) return Prefix::stop;
  return f != 0 ? Prefix::taken : Prefix::none;
}

// Whether a block that starts with a byte of 0x80 or more has few more in
// its first sixteen (one character among ASCII): the scalar step takes it
// for less than the block's setup.
HK_TARGET_AVX512 inline bool lone(__m512i v) {
  return __builtin_popcount(static_cast<uint32_t>(_mm512_movepi8_mask(v)) & 0xFFFF) <= 4;
}

// Group g of a block's keys (sixteen from key 16 g, `left` of them real) looked
// up in a table indexed by a two-byte key's low fifteen bits, with one
// gather; ASCII lanes keep their byte, the key's high byte. `missing`: the
// two-byte lanes whose entry is 0 (no one value).
struct KeyGroup {
  __m512i values;
  __mmask16 lanes;
  __mmask16 missing;
  size_t left;
};

HK_TARGET_AVX512 inline KeyGroup look_up_keys(const uint16_t *keys, size_t count, size_t g, const uint32_t *table) {
  const __m512i key = _mm512_cvtepu16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i *>(keys + 16 * g)));
  const size_t left = count - 16 * g;
  const __mmask16 lanes = left >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << left) - 1);
  const __mmask16 two = _mm512_mask_cmpge_epu32_mask(lanes, key, _mm512_set1_epi32(0x8000));
  const __m512i values = _mm512_mask_i32gather_epi32(_mm512_srli_epi32(key, 8), two,
                                                     _mm512_and_si512(key, _mm512_set1_epi32(0x7FFF)), table, 4);
  return {values, lanes, _mm512_mask_cmpeq_epi32_mask(two, values, _mm512_setzero_si512()), left};
}

template <bool BigEndian>
HK_TARGET_AVX512 Progress big5_to_utf32(const unsigned char *in, size_t n, unsigned char *out, size_t room,
                                        bool nul_stops) {
  size_t i = 0, o = 0, c = 0;
  alignas(64) uint16_t keys[BLOCK];
  const __m512i bswap = _mm512_load_si512(BSWAP32);
  while (n - i >= BLOCK && room - o >= 4 * BLOCK) {
    const __m512i v = _mm512_loadu_si512(in + i);
    bool nul = false;
    if (const size_t f = ascii_prefix(v, nul_stops, nul)) {
      // The ASCII before the first other byte, widened in quarters as far as needed.
      for (size_t q = 0; 16 * q < f; ++q) {
        __m512i w = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 16 * q)));
        if constexpr (BigEndian) w = _mm512_slli_epi32(w, 24);
        _mm512_storeu_si512(out + o + 64 * q, w);
      }
      i += f;
      o += 4 * f;
      c += f;
      if (nul) return {i, o, c};
      continue;
    }
    if (nul) return {i, o, c};
    if (lone(v)) {
      const uint32_t cp = big5hk_decode_lookup(in[i], in[i + 1]);
      if (cp == 0) return {i, o, c};
      scalar::put_word(out + o, cp, BigEndian);
      i += 2;
      o += 4;
      ++c;
      continue;
    }
    const Big5Block b = big5_block(v, nul_stops, keys);
    // Sixteen keys at a time (a gather is a little faster than a load per key).
    for (size_t g = 0; 16 * g < b.count; ++g) {
      const KeyGroup k = look_up_keys(keys, b.count, g, big5hk_decode_index);
      const __m512i cp = BigEndian ? _mm512_shuffle_epi8(k.values, bswap) : k.values;
      _mm512_mask_storeu_epi32(out + o + 64 * g, k.lanes, cp);
      if (k.missing) [[unlikely]] {
        const size_t at = 16 * g + static_cast<size_t>(__builtin_ctz(k.missing));
        return {i + nth_bit(b.starts, at), o + 4 * at, c + at};
      }
    }
    i += b.end;
    o += 4 * b.count;
    c += b.count;
    if (!b.more) return {i, o, c};
  }
  const Progress t = scalar::big5_to_utf32<BigEndian>(in + i, n - i, out + o, room - o, nul_stops);
  return {i + t.read, o + t.written, c + t.chars};
}

// Bytes of up to sixteen 32-bit lanes compacted and stored: those of mask
// (a bit per byte); returns their count.
HK_TARGET_AVX512 inline size_t put_packed(unsigned char *o, __m512i lanes, uint64_t mask) {
  const __m512i packed = _mm512_maskz_compress_epi8(mask, lanes);
  const size_t cnt = static_cast<size_t>(__builtin_popcountll(mask));
  _mm512_mask_storeu_epi8(o, cnt == 64 ? ~uint64_t{0} : (uint64_t{1} << cnt) - 1, packed);
  return cnt;
}

// The byte mask of the first `lanes` 32-bit lanes.
inline uint64_t lane_bytes(size_t lanes) { return lanes >= 16 ? ~uint64_t{0} : (uint64_t{1} << 4 * lanes) - 1; }

HK_TARGET_AVX512 inline Progress big5_to_utf8(const unsigned char *in, size_t n, unsigned char *out, size_t room,
                                              bool nul_stops) {
  size_t i = 0, o = 0, c = 0;
  alignas(64) uint16_t keys[BLOCK];
  while (n - i >= BLOCK && room - o >= 4 * BLOCK) {
    const __m512i v = _mm512_loadu_si512(in + i);
    const Prefix pre = copy_ascii_prefix(v, nul_stops, out, i, o, c);
    if (pre == Prefix::stop) return {i, o, c};
    if (pre == Prefix::taken) continue;
    if (lone(v)) {
      const uint32_t form = big5hk_decode_utf8[(in[i] - 0x80u) << 8 | in[i + 1]];
      if (form == 0) return {i, o, c};
      memcpy(out + o, &form, 4);
      i += 2;
      o += scalar::utf8_form_len(form);
      ++c;
      continue;
    }
    const Big5Block b = big5_block(v, nul_stops, keys);
    size_t written = 0;
    for (size_t g = 0; 16 * g < b.count; ++g) {
      const KeyGroup k = look_up_keys(keys, b.count, g, big5hk_decode_utf8);
      const __m512i forms = k.values;
      const size_t good = k.missing ? static_cast<size_t>(__builtin_ctz(k.missing)) : 16;
      // A form's bytes are its nonzero ones; the first is always one (NUL too).
      const uint64_t bytes =
          (_mm512_test_epi8_mask(forms, forms) | 0x1111111111111111u) & lane_bytes(good) & lane_bytes(k.left);
      written += put_packed(out + o + written, forms, bytes);
      if (k.missing) [[unlikely]]
        return {i + nth_bit(b.starts, 16 * g + good), o + written, c + 16 * g + good};
    }
    i += b.end;
    o += written;
    c += b.count;
    if (!b.more) return {i, o, c};
  }
  const Progress t = scalar::big5_to_utf8(in + i, n - i, out + o, room - o, nul_stops);
  return {i + t.read, o + t.written, c + t.chars};
}

// The lanes that hold no letter a composite starts with.
template <size_t... K>
HK_TARGET_AVX512 inline __mmask16 not_composite_letter(__m512i cp, std::index_sequence<K...>) {
  return (_mm512_cmpneq_epi32_mask(cp, _mm512_set1_epi32(static_cast<int>(enc::big5hk::COMPOSITE_ROWS[K].letter))) &
          ...);
}

// Encoding to Big5 from sixteen code points in 32-bit lanes, of which `lanes`
// are characters and `read` those read well: ASCII as one byte, the rest by
// the encode index's code. Returns the lanes converted (up to the first without
// a plain code) and stores their bytes at o + written, adding their count.
HK_TARGET_AVX512 inline size_t encode16(__m512i cp, __mmask16 lanes, __mmask16 read, bool nul_stops, unsigned char *o,
                                        size_t &written) {
  const __m512i zero = _mm512_setzero_si512();
  __mmask16 ascii = _mm512_mask_cmplt_epu32_mask(read, cp, _mm512_set1_epi32(0x80));
  if (nul_stops) ascii &= _mm512_cmpneq_epi32_mask(cp, zero);
  // Only the BMP and plane 2 have slots; the letters of the composites are
  // the scalar step's.
  __mmask16 coded = _mm512_mask_cmplt_epu32_mask(read & ~ascii, cp, _mm512_set1_epi32(0x10000)) |
                    _mm512_mask_cmpeq_epi32_mask(read & ~ascii, _mm512_srli_epi32(cp, 16), _mm512_set1_epi32(2));
  coded &= not_composite_letter(cp, std::make_index_sequence<std::size(enc::big5hk::COMPOSITE_ROWS)>{});
  const __m512i slot = _mm512_mask_sub_epi32(cp, _mm512_cmpge_epu32_mask(cp, _mm512_set1_epi32(0x10000)), cp,
                                             _mm512_set1_epi32(0x10000));
  const __m512i code = _mm512_and_si512(_mm512_mask_i32gather_epi32(zero, coded, slot, big5hk_encode_index, 2),
                                        _mm512_set1_epi32(0xFFFF));
  coded &= _mm512_cmpneq_epi32_mask(code, zero);
  const __mmask16 ok = ascii | coded;
  // Up to the first lane that is no character or has no plain code.
  const size_t good = static_cast<size_t>(__builtin_ctz((lanes & ~ok) | ~uint32_t{lanes}));
  // A code's bytes high first: swap the two low bytes.
  const __m512i swapped = _mm512_or_si512(_mm512_srli_epi32(code, 8),
                                          _mm512_slli_epi32(_mm512_and_si512(code, _mm512_set1_epi32(0xFF)), 8));
  const __m512i forms = _mm512_mask_mov_epi32(swapped, ascii, cp);
  const __m512i widths = _mm512_mask_mov_epi32(_mm512_set1_epi32(0x0101), ascii, _mm512_set1_epi32(0x01));
  const uint64_t bytes = _mm512_test_epi8_mask(widths, widths) & lane_bytes(good);
  written += put_packed(o + written, forms, bytes);
  return good;
}

HK_TARGET_AVX512 inline __m512i widen16(const unsigned char *a) {
  return _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i *>(a)));
}

// The lanes of m whose character runs longer than len.
HK_TARGET_AVX512 inline __mmask16 longer(__m512i l, __mmask16 m, int len) {
  return _mm512_mask_cmpgt_epu32_mask(m, l, _mm512_set1_epi32(len));
}

// The lanes whose character has at least len bytes and whose first byte, masked, is value.
HK_TARGET_AVX512 inline __mmask16 form_of(__m512i l, __m512i first, int len, int mask, int value) {
  return _mm512_cmpge_epu32_mask(l, _mm512_set1_epi32(len)) &
         _mm512_cmpeq_epi32_mask(_mm512_and_si512(first, _mm512_set1_epi32(mask)), _mm512_set1_epi32(value));
}

// One UTF-8 character by the scalar step (one among ASCII), advancing the
// counts; false where it is not plain.
HK_TARGET_AVX512 inline bool utf8_lone_step(const unsigned char *in, size_t n, unsigned char *out, bool nul_stops,
                                            size_t &i, size_t &o, size_t &c) {
  const enc::utf8::Decoded d = enc::utf8::decode_char(in + i, n - i);
  const uint32_t code = d.len > 0 ? scalar::plain_code(d.cp, nul_stops) : 0;
  if (code == 0) return false;
  o += scalar::put_code(out + o, code);
  i += static_cast<size_t>(d.len);
  ++c;
  return true;
}

// How a UTF-8 block whose first `take` characters (of `count`, at positions
// p) the encoder took only `good` of ends, and the bytes of it read: at a
// stop of the run (past a form followed by stray continuation bytes, or at
// the first character without a plain code), or with its last character,
// cut by the block's end, left to the next block.
enum class BlockEnd { whole, cut, stop };
HK_TARGET_AVX512 inline BlockEnd utf8_block_end(const unsigned char *block, __m512i p, __mmask16 over, size_t good,
                                                size_t take, size_t count, bool ends_here, size_t &read) {
  alignas(64) unsigned char pos[BLOCK];
  _mm512_store_si512(pos, p);
  if (over && good == static_cast<size_t>(__builtin_ctz(over)) + 1) {
    const unsigned first = block[pos[good - 1]];
    read = pos[good - 1] + (first < 0x80 ? 1 : enc::utf8::LEADS[first].len);
    return BlockEnd::stop;
  }
  if (good == count - 1 && !ends_here && good != 0) {
    read = pos[good];
    return BlockEnd::cut;
  }
  if (good < take) {
    read = pos[good];
    return BlockEnd::stop;
  }
  return BlockEnd::whole;
}

// UTF-8 blocks of 64 bytes with the byte after them in the input (whether
// the last character ends in the block). The characters' first bytes and
// lengths come from compressed positions; a character is plain when its
// length is what its first byte says, its value is in its shortest form, in
// the BMP or plane 2, and has a code.
HK_TARGET_AVX512 inline Progress utf8_to_big5(const unsigned char *in, size_t n, unsigned char *out, size_t room,
                                              bool nul_stops) {
  size_t i = 0, o = 0, c = 0;
  alignas(64) static constexpr unsigned char IOTA[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  while (n - i > BLOCK && room - o >= BLOCK) {
    const __m512i v = _mm512_loadu_si512(in + i);
    const Prefix pre = copy_ascii_prefix(v, nul_stops, out, i, o, c);
    if (pre == Prefix::stop) return {i, o, c};
    if (pre == Prefix::taken) continue;
    if (lone(v)) {
      if (!utf8_lone_step(in, n, out, nul_stops, i, o, c)) return {i, o, c};
      continue;
    }
    const uint64_t cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))),
                                                 _mm512_set1_epi8(static_cast<char>(0x80)));
    const uint64_t starts = ~cont;
    if (!(starts & 1)) break;  // a stray continuation byte: the scalar step's
    const bool ends_here = (in[i + BLOCK] & 0xC0) != 0x80;
    // The block's first sixteen characters at most, one lane each.
    const size_t count = static_cast<size_t>(__builtin_popcountll(starts));
    const size_t take = count < 16 ? count : 16;
    const __mmask16 lanes = static_cast<__mmask16>((1u << take) - 1);
    const __m512i p = _mm512_maskz_compress_epi8(starts, _mm512_load_si512(IOTA));
    // The next character's position; 64 after the last (which may go on
    // past the block when !ends_here).
    const __m512i next = _mm512_mask_mov_epi8(bytes_from(p, 1), uint64_t{1} << (count - 1), _mm512_set1_epi8(BLOCK));
    const __m512i l = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(_mm512_sub_epi8(next, p)));
    // Each lane the four bytes from its character's start, first lowest
    // (those past the block wrap; the length check leaves them unread).
    const __m512i at = _mm512_add_epi32(
        _mm512_mullo_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(p)), _mm512_set1_epi32(0x01010101)),
        _mm512_set1_epi32(0x03020100));
    const __m512i w = _mm512_permutexvar_epi8(at, v);
    const __m512i six = _mm512_set1_epi32(0x3F);
    const __m512i c0 = _mm512_and_si512(w, _mm512_set1_epi32(0xFF));
    const __m512i c1 = _mm512_and_si512(_mm512_srli_epi32(w, 8), six);
    const __m512i c2 = _mm512_and_si512(_mm512_srli_epi32(w, 16), six);
    const __m512i c3 = _mm512_and_si512(_mm512_srli_epi32(w, 24), six);
    // A form whose bytes are all there; more continuation bytes after it
    // (a stray one, or the block's end inside it) end the run after it, as
    // the scalar form reads them.
    const __mmask16 m1 = form_of(l, c0, 1, 0x80, 0), m2 = form_of(l, c0, 2, 0xE0, 0xC0);
    const __mmask16 m3 = form_of(l, c0, 3, 0xF0, 0xE0), m4 = form_of(l, c0, 4, 0xF8, 0xF0);
    __mmask16 over = longer(l, m1, 1) | longer(l, m2, 2) | longer(l, m3, 3) | longer(l, m4, 4);
    if (!ends_here && count <= 16) over |= static_cast<__mmask16>(1u << (count - 1));
    over &= lanes;
    const __mmask16 upto = over ? static_cast<__mmask16>((2u << __builtin_ctz(over)) - 1) : lanes;
    __m512i cp = c0;
    const __m512i cp2 = _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(c0, _mm512_set1_epi32(0x1F)), 6), c1);
    const __m512i cp3 = _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(c0, _mm512_set1_epi32(0x0F)), 12),
                                        _mm512_or_si512(_mm512_slli_epi32(c1, 6), c2));
    const __m512i cp4 =
        _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(c0, _mm512_set1_epi32(0x07)), 18),
                                        _mm512_slli_epi32(c1, 12)),
                        _mm512_or_si512(_mm512_slli_epi32(c2, 6), c3));
    cp = _mm512_mask_mov_epi32(cp, m2, cp2);
    cp = _mm512_mask_mov_epi32(cp, m3, cp3);
    cp = _mm512_mask_mov_epi32(cp, m4, cp4);
    // Shortest forms only: a four-byte form of a BMP value is illegal even
    // though the value has a code.
    const __mmask16 shortest = m1 | _mm512_mask_cmpge_epu32_mask(m2, cp, _mm512_set1_epi32(0x80)) |
                               _mm512_mask_cmpge_epu32_mask(m3, cp, _mm512_set1_epi32(0x800)) |
                               _mm512_mask_cmpge_epu32_mask(m4, cp, _mm512_set1_epi32(0x10000));
    size_t written = 0;
    const size_t good = encode16(cp, lanes & upto, shortest & lanes & upto, nul_stops, out + o, written);
    if (good < take || over) [[unlikely]] {
      size_t read = 0;
      const BlockEnd end = utf8_block_end(in + i, p, over, good, take, count, ends_here, read);
      if (end == BlockEnd::stop) return {i + read, o + written, c + good};
      if (end == BlockEnd::cut) {
        i += read;
        o += written;
        c += good;
        continue;
      }
    }
    i += take == count ? BLOCK : nth_bit(starts, 16);
    o += written;
    c += take;
  }
  const Progress t = scalar::utf8_to_big5(in + i, n - i, out + o, room - o, nul_stops);
  return {i + t.read, o + t.written, c + t.chars};
}

template <bool BigEndian>
HK_TARGET_AVX512 Progress ucs4_to_big5(const unsigned char *in, size_t n, unsigned char *out, size_t room,
                                       bool nul_stops) {
  size_t i = 0, o = 0, c = 0;
  const __m512i bswap = _mm512_load_si512(BSWAP32);
  const __m512i zero = _mm512_setzero_si512();
  while (n - i >= BLOCK && room - o >= size_t{16} * 2) {
    __m512i cp = _mm512_loadu_si512(in + i);
    if constexpr (BigEndian) cp = _mm512_shuffle_epi8(cp, bswap);
    __mmask16 ascii = _mm512_cmplt_epu32_mask(cp, _mm512_set1_epi32(0x80));
    if (nul_stops) ascii &= _mm512_cmpneq_epi32_mask(cp, zero);
    if (ascii == 0xFFFF || __builtin_popcount(~ascii & 0xFFFFu) <= 2) {
      // ASCII up to the first other character, which the scalar step takes
      // when it stands alone among ASCII: cheaper than a gather.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), _mm512_cvtepi32_epi8(cp));
      const size_t f = static_cast<size_t>(__builtin_ctz(ascii ^ 0x1FFFFu));
      i += 4 * f;
      o += f;
      c += f;
      if (f == 16) continue;
      uint32_t v;
      memcpy(&v, in + i, 4);
      const uint32_t code = scalar::plain_code(BigEndian ? __builtin_bswap32(v) : v, nul_stops);
      if (code == 0) return {i, o, c};
      o += scalar::put_code(out + o, code);
      i += 4;
      ++c;
      continue;
    }
    size_t written = 0;
    const size_t good = encode16(cp, 0xFFFF, 0xFFFF, nul_stops, out + o, written);
    i += 4 * good;
    o += written;
    c += good;
    if (good < 16) return {i, o, c};
  }
  const Progress t = scalar::ucs4_to_big5<BigEndian>(in + i, n - i, out + o, room - o, nul_stops);
  return {i + t.read, o + t.written, c + t.chars};
}

}  // namespace simd::avx512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
#endif
