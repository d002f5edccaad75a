/*
 * Times Big5 conversions to and from UCS-4BE and UTF-8 in up to three ways, the bare loop, the
 * scalar form and the best vector form, and prints a Markdown table per direction. For each text,
 * run_plain_runs has measure encode it, check that the two forms agree, and collect interleaved
 * timings whose medians become speeds. The forms are timed through drive, which hands the bare
 * loop each character a kernel stops at, so their figures include that cost.
 */
#include "bench/runs.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>

#include "bench/bare.h"
#include "encodings/UTF-8.h"
#include "simd/retry.h"
#include "simd/runs.h"

namespace hkbench {
namespace {

using simd::Form;
using simd::Progress;
using Kernel = simd::Run;

// Because run is a pointer to member, one table row selects the same direction from the scalar
// form's functions and from the active form's.
struct Direction {
  const char *name;
  int from;  // 0 UCS-4BE, 1 UTF-8, 2 Big5
  BareLoop bare;
  simd::Run simd::FormRuns::*run;
};

const Direction DIRECTIONS[] = {
    {"UCS-4BE -> Big5", 0, bare_ucs4be_to_big5, &simd::FormRuns::ucs4be_to_big5},
    {"UTF-8 -> Big5", 1, bare_utf8_to_big5, &simd::FormRuns::utf8_to_big5},
    {"Big5 -> UCS-4BE", 2, bare_big5_to_ucs4be, &simd::FormRuns::big5_to_utf32be},
    {"Big5 -> UTF-8", 2, bare_big5_to_utf8, &simd::FormRuns::big5_to_utf8},
};

// The direction's run in the scalar form and in the best form here (the
// process's choice, made once: detect() asks cpuid, which costs microseconds
// in a virtual machine).
Kernel scalar_of(const Direction &d) { return simd::scalar_form.*d.run; }
Kernel best_of(const Direction &d) { return simd::active_runs().*d.run; }

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The run as a fast run uses it: the kernel as far as it goes, then one
// character by the bare loop (what the kernels leave: composites, characters
// without a code), and on; after a vector form's early stop, the scalar form
// for the retry window.
size_t drive(const Direction &d, Kernel k, const std::vector<unsigned char> &in, unsigned char *out, size_t cap) {
  size_t i = 0, o = 0;
  const size_t n = in.size();
  const Kernel scalar = scalar_of(d);
  simd::Retry retry;
  // The window's end must point into this input, since it is subtracted from and compared with
  // positions in it below.
  retry.at = in.data();
  while (i < n) {
    const unsigned char *p = in.data() + i;
    const bool vec = k != scalar && retry.due(p);
    // Between vector attempts the scalar form may go only as far as the retry point, so that the
    // vector form takes over exactly there.
    const size_t lim = vec || k == scalar ? n - i : std::min(n - i, static_cast<size_t>(retry.at - p));
    const Progress r = (vec ? k : scalar)(p, lim, out + o, cap - o, false);
    if (vec) retry.stopped(p + r.read, r.read);
    i += r.read;
    o += r.written;
    // A scalar piece that reached the retry point was cut off by its limit, not by a difficult
    // character, so the vector form goes next without a bare step.
    if (i >= n || (!vec && k != scalar && in.data() + i >= retry.at)) continue;
    // The bare loop gets one whole character: four bytes of UCS-4BE, a UTF-8 lead with its
    // continuation bytes, or one or two bytes of Big5. As len is at least 1, the loop advances
    // even when the kernel read nothing.
    size_t len = 4;
    if (d.from == 1) {
      len = 1;
      while (i + len < n && (in[i + len] & 0xC0) == 0x80) ++len;
    } else if (d.from == 2) {
      len = in[i] >= 0x80 && i + 1 < n ? 2 : 1;
    }
    o += d.bare(in.data() + i, len, out + o);
    i += len;
  }
  return o;
}

// Big5 input is made from the text by the bare loop, then cut from the two bytes per character
// reserved to the length written.
std::vector<unsigned char> encode_for(int from, const Text &t) {
  if (from == 0) return to_ucs4be(t);
  if (from == 1) return to_utf8(t);
  const std::vector<unsigned char> u = to_ucs4be(t);
  std::vector<unsigned char> b(t.size() * 2 + 4);
  b.resize(bare_ucs4be_to_big5(u.data(), u.size(), b.data()));
  return b;
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper
// middle value: the third smallest of four.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

// Bytes that do not decode are skipped one at a time. Whole copies are appended until n is
// reached, so 300 characters with n = 1000 give 1200.
Text read_corpus_text(const char *path, size_t n) {
  Text t;
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return t;
  std::vector<unsigned char> b;
  unsigned char buf[65536];
  for (size_t k; (k = fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + k);
  fclose(f);
  Text once;
  for (size_t i = 0; i < b.size();) {
    const enc::utf8::Decoded d = enc::utf8::decode_char(b.data() + i, b.size() - i);
    if (d.len <= 0) {
      ++i;
      continue;
    }
    once.push_back(d.cp);
    i += static_cast<size_t>(d.len);
  }
  while (!once.empty() && t.size() < n) t.insert(t.end(), once.begin(), once.end());
  return t;
}

namespace {

// One text through one direction: ns per character of the bare loop, the
// scalar form and the vector form (0 where not run), medians of the rounds.
struct Medians {
  double bare, scalar, vector;
};

// Way c is 0 for the bare loop, 1 for the scalar form, 2 for the best form. Passes repeat for at
// least 5 ms, which makes the clock's own cost small; nchars must not be zero.
double time_one(const Direction &d, int c, const std::vector<unsigned char> &in, std::vector<unsigned char> &out,
                size_t nchars) {
  const double t0 = now_ns();
  int passes = 0;
  do {
    if (c == 0) d.bare(in.data(), in.size(), out.data());
    else drive(d, c == 1 ? scalar_of(d) : best_of(d), in, out.data(), out.size());
    ++passes;
  } while (now_ns() - t0 < 5e6);
  return (now_ns() - t0) / passes / static_cast<double>(nchars);
}

bool same_output(const Direction &d, const std::vector<unsigned char> &in, std::vector<unsigned char> &out) {
  const size_t want = drive(d, scalar_of(d), in, out.data(), out.size());
  // The second drive overwrites out, so the scalar result is copied first.
  const std::vector<unsigned char> ref(out.begin(), out.begin() + static_cast<long>(want));
  return drive(d, best_of(d), in, out.data(), out.size()) == want && std::equal(ref.begin(), ref.end(), out.begin());
}

Medians measure(const Direction &d, const NamedText &nt, int rounds, bool vec) {
  const std::vector<unsigned char> in = encode_for(d.from, nt.text);
  std::vector<unsigned char> out(4 * nt.text.size() + 64);
  if (vec && !same_output(d, in, out)) {
    fprintf(stderr, "plain runs: the %s form differs from the scalar form on %s, %s\n", simd::form_name(simd::detect()),
            nt.name.c_str(), d.name);
    vec = false;
  }
  std::vector<double> s[3];
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 3; ++k) {
      // Each round starts one way later (0 1 2, then 1 2 0, then 2 0 1), so a drift in machine
      // speed does not always hit the same way.
      const int c = (k + r) % 3;
      if (c != 2 || vec) s[c].push_back(time_one(d, c, in, out, nt.text.size()));
    }
  return {median(s[0]), median(s[1]), vec ? median(s[2]) : 0};
}

}  // namespace

void run_plain_runs(const std::vector<NamedText> &texts, int rounds) {
  printf("\nPlain runs alone (simd/), Mchar/s, median of %d interleaved rounds; best form here: %s\n", rounds,
         simd::form_name(simd::detect()));
  for (const Direction &d : DIRECTIONS) {
    printf("\n%s\n\n| text | bare loop | scalar run | avx512 run | avx512 / scalar |\n|---|---:|---:|---:|---:|\n",
           d.name);
    const bool vec = simd::detect() != Form::scalar;
    for (const NamedText &nt : texts) {
      // A missing corpus file leaves an empty text, which has no time per character.
      if (nt.text.empty()) continue;
      const Medians m = measure(d, nt, rounds, vec);
      char v[32] = "-", ratio[32] = "-";
      if (m.vector > 0) {
        // Nanoseconds per character become millions of characters per second: 2 ns gives 500.0.
        // The ratio divides times, so above 1 the vector form is faster.
        snprintf(v, sizeof v, "%.1f", 1e3 / m.vector);
        snprintf(ratio, sizeof ratio, "%.2fx", m.scalar / m.vector);
      }
      printf("| %s | %.1f | %.1f | %s | %s |\n", nt.name.c_str(), 1e3 / m.bare, 1e3 / m.scalar, v, ratio);
    }
  }
}

}  // namespace hkbench
