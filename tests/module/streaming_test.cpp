// Streaming: converting an input in one call and flushing gives the same
// output, the same count of non-identical characters and the same final state
// as feeding it in pieces of every size with every output room, retrying the
// way an iconv caller does.
#include <random>
#include <tuple>
#include <vector>

#include "support/conversion.h"

namespace hk {
namespace {


// Random input from the material that interacts: composites, marks, byte-order
// marks, illegal values, hex strings with good and bad digits, characters the
// to-side lacks, NUL and two-byte characters, and strings that break a hex
// string just before a good one ("IIL--41").
std::string RandomInput(std::mt19937 &rng) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // Half the inputs have no illegal values, so that without an illegal
  // policy they still run to the end.
  const bool illegal = pick(2);
  static const char kAscii[] = "ABLx-0123456789abcdefG";
  static const char kDigits[] = "0123456789ABCDEFabcdef";
  auto digit = [&] { return std::string(1, kDigits[pick(sizeof kDigits - 1)]); };
  std::string in;
  size_t tokens = 8 + pick(24);
  for (size_t t = 0; t < tokens; ++t) {
    switch (pick(20)) {
      case 0: case 1: case 2: in += Ua(std::string(1, kAscii[pick(sizeof kAscii - 1)])); break;
      case 3: in += U({pick(2) ? 0xCAu : 0xEAu}); break;
      case 4: in += U({pick(2) ? 0x304u : 0x30Cu}); break;
      case 5: in += U({pick(2) ? 0xCAu : 0xEAu, pick(2) ? 0x304u : 0x30Cu}); break;
      case 6: in += U({0xFEFF}); break;
      case 7:
        if (illegal) in += U({pick(2) ? 0xD800u : 0xDFFFu});
        break;
      case 8:
        if (illegal) in += H("FF FE 00 00");
        break;
      case 9: in += Ua("xIL--" + digit() + digit()); break;
      case 10: in += Ua("xNI--" + digit() + digit()); break;
      case 11: {
        static const char *bad[] = {"xIL--4G", "xNI--G1", "xIL-", "xNI--", "xIL--7", "xil--41", "xIL-x", "xN"};
        in += Ua(bad[pick(8)]);
        break;
      }
      case 12: in += U({pick(2) ? 0x20ACu : 0x0E01u}); break;
      case 13: in += U({0}); break;
      case 14: in += U({pick(2) ? 0x4E00u : 0x20021u}); break;
      case 15: in += U({0xCA, 0xFEFF, 0x304}); break;
      case 16: in += U({0xEA}) + Ua("xIL--41"); break;
      case 17: in += illegal ? U({0xCA, 0xD800, 0x30C}) : U({0xCA, 0xFEFF, 0x30C}); break;
      case 18: in += Ua(pick(2) ? "IIL--41" : "NNI--4f"); break;
      default: in += Ua("xy"); break;
    }
  }
  if (illegal && pick(3) == 0) in += std::string(1 + pick(3), '\0');  // incomplete final character
  return in;
}

struct Outcome {
  std::string out;      // conversion output, then the flush's
  size_t consumed = 0;  // input bytes consumed when the conversion stopped
  int stop = 0;         // 0, or EILSEQ / EINVAL that stopped it
  size_t nonid = 0;     // non-identical input bytes
  size_t comp_left = 0, hex_left = 0;
};

Outcome Whole(const Module &m, int flags, const std::string &in);

// Whether the character at pos, converted on its own, is non-identical.
bool LoneNonIdentical(const Module &m, const std::string &in, size_t pos) {
  if (pos + 4 > in.size()) return false;
  return Whole(m, 0, in.substr(pos, 4)).nonid == 4;
}

// Flush with the room given, growing it the way a caller does on E2BIG.
void FlushAll(const Module &m, void *cd, size_t room, Outcome &o) {
  for (int guard = 0; guard < 64; ++guard) {
    std::string buf(room, '\0');
    char *op = buf.data();
    size_t ol = room;
    size_t il = 0;
    size_t r = m.iconv(cd, nullptr, &il, &op, &ol);
    int err = errno;
    o.out.append(buf.data(), room - ol);
    if (r != kErr) {
      EXPECT_EQ(r, 0u);
      o.comp_left = State(cd)->comp_buf_len;
      o.hex_left = State(cd)->hex_buf_len;
      return;
    }
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(ol, room) << "a failed flush wrote output";
    room *= 2;
  }
  ADD_FAILURE() << "flush never finished";
}

Outcome Whole(const Module &m, int flags, const std::string &in) {
  Outcome o;
  void *cd = m.open_attr(flags, nullptr);
  std::string buf(in.size() * 8 + 64, '\0');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = buf.size();
  size_t r = m.iconv(cd, &ip, &il, &op, &ol);
  int err = errno;
  o.out.assign(buf.data(), buf.size() - ol);
  o.consumed = in.size() - il;
  o.nonid = State(cd)->nonid_count;
  if (r == kErr) {
    o.stop = err;
    EXPECT_TRUE(err == EILSEQ || err == EINVAL) << err;
  } else {
    EXPECT_EQ(r, o.nonid);
  }
  FlushAll(m, cd, 64, o);
  m.close(cd);
  return o;
}

// The caller: input arrives `piece` bytes at a time, each call gets `room`
// bytes of output (more when a single character does not fit).
Outcome Pieces(const Module &m, int flags, const std::string &in, size_t piece, size_t room) {
  Outcome o;
  void *cd = m.open_attr(flags, nullptr);
  size_t avail = std::min(piece, in.size());
  size_t pos = 0;
  size_t this_room = room;
  for (int guard = 0; pos < in.size(); ++guard) {
    if (guard > 100000) {
      ADD_FAILURE() << "no progress";
      break;
    }
    std::string buf(this_room, '\0');
    char *ip = const_cast<char *>(in.data()) + pos;
    size_t il = avail - pos;
    char *op = buf.data();
    size_t ol = this_room;
    const size_t hex_before = State(cd)->hex_buf_len;
    size_t r = m.iconv(cd, &ip, &il, &op, &ol);
    int err = errno;
    size_t consumed = avail - pos - il;
    size_t written = this_room - ol;
    o.out.append(buf.data(), written);
    pos += consumed;
    if (r != kErr) {
      o.nonid += r;
      EXPECT_EQ(pos, avail);
      avail = std::min(in.size(), avail + piece);
      this_room = room;
      continue;
    }
    // A failed call returns no count. Its characters that were consumed were
    // counted in the state; the character it stopped at may have been
    // counted too before its output failed, and the retry counts it again.
    size_t count = State(cd)->nonid_count;
    if (err == E2BIG) {
      const iconv_state *st = State(cd);
      bool failed_step = ol > 0 || (consumed == 0 && hex_before > 0 && st->hex_buf_len == 0);
      if (failed_step && count >= 4 && st->comp_buf_len == 0 && st->hex_buf_len == 0 && LoneNonIdentical(m, in, pos))
        count -= 4;
      o.nonid += count;
      this_room = (consumed == 0 && written == 0) ? this_room * 2 : room;
      continue;
    }
    o.nonid += count;
    this_room = room;
    if (err == EINVAL && avail < in.size()) {
      avail = std::min(in.size(), avail + piece);
      continue;
    }
    EXPECT_TRUE(err == EILSEQ || err == EINVAL) << err;
    o.stop = err;
    break;
  }
  o.consumed = pos;
  FlushAll(m, cd, room, o);
  m.close(cd);
  return o;
}

const int kFlagSets[] = {
    0,
    ILLEGAL_DISCARD,
    ILLEGAL_REPLACE_CHARS,
    ILLEGAL_REPLACE_HEX,
    NON_ID_DISCARD,
    NON_ID_REPLACE_HEX,
    ILLEGAL_RESTORE_HEX,
    NON_ID_RESTORE_HEX,
    ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
    ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX,
    ILLEGAL_DISCARD | NON_ID_DISCARD | ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
    ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX | ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
    ILLEGAL_REPLACE_CHARS | NON_ID_REPLACE_HEX | NON_ID_RESTORE_HEX,
    ILLEGAL_DISCARD | NON_ID_REPLACE_HEX | ILLEGAL_RESTORE_HEX,
    ILLEGAL_REPLACE_HEX | NON_ID_DISCARD | ILLEGAL_RESTORE_HEX,
};

class Streaming : public ::testing::TestWithParam<std::tuple<const char *, int>> {
 protected:
  const Module &m() const { return LoadModule(std::get<0>(GetParam())); }
  int flags() const { return std::get<1>(GetParam()); }
};

TEST_P(Streaming, PiecesMatchOneCall) {
  std::mt19937 rng(0x5EED0000u + static_cast<unsigned>(flags()));
  constexpr int kInputs = 60;
  int complete = 0;  // inputs converted to their end
  constexpr size_t kMaxPiece = 13, kMaxRoom = 26;
  for (int n = 0; n < kInputs; ++n) {
    const std::string in = RandomInput(rng);
    const Outcome whole = Whole(m(), flags(), in);
    EXPECT_EQ(whole.comp_left, 0u);
    EXPECT_EQ(whole.hex_left, 0u);
    std::vector<size_t> pieces;
    for (size_t p = 1; p <= kMaxPiece; ++p) {
      pieces.push_back(p);
    }
    pieces.push_back(in.size() + 1);
    int failures = 0;
    for (size_t piece : pieces) {
      for (size_t room = 1; room <= kMaxRoom + 1 && failures < 3; ++room) {
        const size_t out_room = room == kMaxRoom + 1 ? 4096 : room;
        const Outcome got = Pieces(m(), flags(), in, piece, out_room);
        bool same = got.out == whole.out && got.consumed == whole.consumed && got.stop == whole.stop &&
                    got.nonid == whole.nonid && got.comp_left == 0 && got.hex_left == 0;
        if (!same) {
          ++failures;
          ADD_FAILURE() << "input " << Show(in) << "\npiece " << piece << " room " << out_room << "\n  whole: out "
                        << Show(whole.out) << " consumed " << whole.consumed << " stop " << whole.stop << " nonid "
                        << whole.nonid << "\n pieces: out " << Show(got.out) << " consumed " << got.consumed
                        << " stop " << got.stop << " nonid " << got.nonid << " held " << got.comp_left << "/"
                        << got.hex_left;
        }
      }
    }
    if (whole.stop == 0) ++complete;
  }
  EXPECT_GE(complete, kInputs / 3) << "too few inputs reach their end";
}

// Both builds of the module agree on every input.
TEST(StreamingBuilds, FastAndGenericAgree) {
  const Module &fast = LoadModule(HK_TEST_MODULE_PATH);
  const Module &generic = LoadModule(HK_TEST_GENERIC_MODULE_PATH);
  std::mt19937 rng(0xB16B00B5u);
  for (int flags : kFlagSets) {
    for (int n = 0; n < 20; ++n) {
      const std::string in = RandomInput(rng);
      Outcome a = Whole(fast, flags, in), b = Whole(generic, flags, in);
      EXPECT_EQ(Show(a.out), Show(b.out)) << "flags " << flags << " input " << Show(in);
      EXPECT_EQ(a.consumed, b.consumed);
      EXPECT_EQ(a.stop, b.stop);
      EXPECT_EQ(a.nonid, b.nonid);
    }
  }
}

// The one-shot call of both builds agrees too, with every room.
TEST(StreamingBuilds, OneShotAgrees) {
  const Module &fast = LoadModule(HK_TEST_MODULE_PATH);
  const Module &generic = LoadModule(HK_TEST_GENERIC_MODULE_PATH);
  std::mt19937 rng(0x0E5707u);
  for (int n = 0; n < 40; ++n) {
    const std::string in = RandomInput(rng);
    for (int flags = 0; flags < 4; ++flags) {
      for (size_t room : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{16}, size_t{4096}}) {
        StrCall a = RunStr(fast, in, room, flags), b = RunStr(generic, in, room, flags);
        EXPECT_EQ(a.r, b.r);
        if (a.failed()) {
          EXPECT_EQ(a.err, b.err);
        }
        EXPECT_EQ(a.in_left, b.in_left);
        EXPECT_EQ(a.out_left, b.out_left);
        EXPECT_EQ(Show(a.out), Show(b.out)) << "flags " << flags << " room " << room << " input " << Show(in);
      }
    }
  }
}

std::string StreamingName(const ::testing::TestParamInfo<std::tuple<const char *, int>> &info) {
  std::string build = std::string(std::get<0>(info.param)) == HK_TEST_MODULE_PATH ? "fast" : "generic";
  char hex[16];
  snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(std::get<1>(info.param)));
  return build + "_flags" + hex;
}

INSTANTIATE_TEST_SUITE_P(Builds, Streaming,
                         ::testing::Combine(::testing::Values(HK_TEST_MODULE_PATH, HK_TEST_GENERIC_MODULE_PATH),
                                            ::testing::ValuesIn(kFlagSets)),
                         StreamingName);

}  // namespace
}  // namespace hk
