// iconv(3) through the gconv module against the C library's own BIG5-HKSCS,
// on the same text: CPU time per character in both directions, iconv_open +
// iconv_close pairs per second, and 16-character conversions on a fresh
// descriptor each. GCONV_PATH must name the module's directory (the
// bench_gconv_run target sets it). UTF-8 goes the way that directory's
// configuration says (through INTERNAL unless it declares the direct step);
// the direct step's row comes from a child process whose GCONV_PATH names a
// directory that declares it, measured in turn with the parent's rounds.
// Medians over rounds; the targets are judged from the ratios of one run.
#include <iconv.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/text.h"
#include "encodings/UTF-8.h"
#include "encodings/big5hkscs2008_tables.h"

namespace {

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void put_utf8(std::string &s, uint32_t c) {
  unsigned char b[4];
  s.append(reinterpret_cast<const char *>(b), enc::utf8::encode_char(c, b));
}

// Converts all of `in` with a fresh call sequence on cd: one call and a flush.
size_t convert(iconv_t cd, const std::string &in, std::string &out) {
  char *ip = const_cast<char *>(in.data()), *op = out.data();
  size_t il = in.size(), ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || iconv(cd, nullptr, nullptr, &op, &ol) != 0) {
    perror("iconv");
    exit(2);
  }
  return out.size() - ol;
}

iconv_t open_or_die(const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "iconv_open(%s, %s) failed; is GCONV_PATH set to the module's directory?\n", to, from);
    exit(2);
  }
  return cd;
}

// A CJK-heavy mix: ideographs of 0xA440-0xC67E weighted by their Big5 order
// (earlier is more frequent), rarer ideographs, symbols, HKSCS characters of
// the BMP and of plane 2, ASCII words. Only characters that the C library's
// BIG5-HKSCS writes as the same code, so that both do the same work.
std::string make_cjk_mix(size_t chars) {
  iconv_t glibc = open_or_die("BIG5-HKSCS", "UTF-8");
  std::vector<uint32_t> frequent, less, symbols, hkscs, plane2;
  std::vector<uint32_t> seen_twice;
  for (int i = 0; i < UNICODE_BIG5HK2008_TAB_LEN; ++i) {
    const uint32_t cp = unicode_big5hk2008_tab[i].key, code = unicode_big5hk2008_tab[i].value;
    // A code point with two rows writes the first; leave such points out.
    if (i + 1 < UNICODE_BIG5HK2008_TAB_LEN && unicode_big5hk2008_tab[i + 1].key == cp) continue;
    if (i > 0 && unicode_big5hk2008_tab[i - 1].key == cp) continue;
    std::string in, out(8, '\0');
    put_utf8(in, cp);
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    iconv(glibc, nullptr, nullptr, nullptr, nullptr);
    if (iconv(glibc, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || iconv(glibc, nullptr, nullptr, &op, &ol) != 0 ||
        ol != 6 || static_cast<unsigned char>(out[0]) != code >> 8 ||
        static_cast<unsigned char>(out[1]) != (code & 0xFF))
      continue;
    if (code >= 0xA440 && code <= 0xC67E) frequent.push_back(cp);
    else if (code >= 0xC940 && code <= 0xF9D5) less.push_back(cp);
    else if (code >= 0xA140 && code <= 0xA3BF) symbols.push_back(cp);
    else if (cp >= 0x20000) plane2.push_back(cp);
    else if (cp >= 0x3400) hkscs.push_back(cp);
  }
  iconv_close(glibc);
  std::sort(frequent.begin(), frequent.end(),
            [](uint32_t a, uint32_t b) { return big5hk_index_lookup(a) < big5hk_index_lookup(b); });
  hkbench::Rng r{1};
  std::string s;
  static const char letters[] = "etaoinshrdlcumwfgypbvkxjqz";
  for (size_t n = 0; n < chars;) {
    const double u = r.unit();
    if (u < 0.62) {
      const double z = r.unit();
      put_utf8(s, frequent[static_cast<size_t>(z * z * z * static_cast<double>(frequent.size()))]);
    } else if (u < 0.70) put_utf8(s, less[r.below(less.size())]);
    else if (u < 0.77) put_utf8(s, symbols[r.below(symbols.size())]);
    else if (u < 0.81) put_utf8(s, hkscs[r.below(hkscs.size())]);
    else if (u < 0.83) put_utf8(s, plane2[r.below(plane2.size())]);
    else {
      for (size_t k = 2 + r.below(6); k > 0; --k, ++n) s += letters[static_cast<size_t>(r.unit() * r.unit() * 26)];
      s += ' ';
    }
    ++n;
  }
  return s;
}

// CPU seconds of `f` repeated until about 50 ms have passed, per repetition;
// the clock (a system call) is read once per batch, the batch growing.
template <class F>
double per_rep(F &&f) {
  size_t reps = 0, batch = 1;
  const double t0 = cpu_now();
  double t;
  do {
    for (size_t i = 0; i < batch; ++i) f();
    reps += batch;
    if (batch < 4096) batch *= 2;
    t = cpu_now() - t0;
  } while (t < 0.05);
  return t / static_cast<double>(reps);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The first n characters of UTF-8 text.
std::string first_chars(const std::string &utf8, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < utf8.size(); ++k) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8.substr(0, i);
}

enum Row {
  ENC_OURS,
  ENC_DIRECT,
  ENC_GLIBC,
  WIDE_OURS,
  WIDE_GLIBC,
  DEC_OURS,
  DEC_GLIBC,
  OPEN_OURS,
  OPEN_GLIBC,
  S16_OURS,
  S16_GLIBC,
  C16_OURS,
  C16_GLIBC,
  N
};

// Prints the table and the targets; returns how many targets were missed.
int report(const std::vector<double> &m, size_t chars, size_t utf8_bytes, size_t big5_bytes, int rounds,
           bool direct_by_default) {
  const double nc = static_cast<double>(chars);
  printf(
      "gconv module against the C library's BIG5-HKSCS, CJK mix of %zu characters (%zu bytes UTF-8, %zu Big5), "
      "CPU time, medians of %d rounds\n\n",
      chars, utf8_bytes, big5_bytes, rounds);
  printf("| conversion | module | glibc BIG5-HKSCS | ratio |\n|---|---:|---:|---:|\n");
  printf("| UTF-8 to Big5, this configuration (%s), ns/char | %.2f | %.2f | %.2fx |\n",
         direct_by_default ? "direct step" : "through INTERNAL", m[ENC_OURS] / nc * 1e9, m[ENC_GLIBC] / nc * 1e9,
         m[ENC_GLIBC] / m[ENC_OURS]);
  printf("| UTF-8 to Big5, direct step, ns/char | %.2f | %.2f | %.2fx |\n", m[ENC_DIRECT] / nc * 1e9,
         m[ENC_GLIBC] / nc * 1e9, m[ENC_GLIBC] / m[ENC_DIRECT]);
  printf("| the INTERNAL step alone (WCHAR_T to Big5), ns/char | %.2f | %.2f | %.2fx |\n", m[WIDE_OURS] / nc * 1e9,
         m[WIDE_GLIBC] / nc * 1e9, m[WIDE_GLIBC] / m[WIDE_OURS]);
  printf("| Big5 to UTF-8, ns/char | %.2f | %.2f | %.2fx |\n", m[DEC_OURS] / nc * 1e9, m[DEC_GLIBC] / nc * 1e9,
         m[DEC_GLIBC] / m[DEC_OURS]);
  printf("| iconv_open + iconv_close, pairs/s | %.0f | %.0f | %.2fx |\n", 1 / m[OPEN_OURS], 1 / m[OPEN_GLIBC],
         m[OPEN_GLIBC] / m[OPEN_OURS]);
  printf("| 16 characters + flush on an open descriptor, ns | %.0f | %.0f | %.2fx |\n", m[C16_OURS] * 1e9,
         m[C16_GLIBC] * 1e9, m[C16_GLIBC] / m[C16_OURS]);
  printf("| open + 16 characters + flush + close, ns | %.0f | %.0f | %.2fx |\n", m[S16_OURS] * 1e9, m[S16_GLIBC] * 1e9,
         m[S16_GLIBC] / m[S16_OURS]);
  struct {
    const char *what;
    double got, want;
  } targets[] = {
      {"UTF-8 to Big5 by the direct step, x glibc", m[ENC_GLIBC] / m[ENC_DIRECT], 3.0},
      {"Big5 to UTF-8, x glibc", m[DEC_GLIBC] / m[DEC_OURS], 2.0},
      {"iconv_open + iconv_close, x glibc", m[OPEN_GLIBC] / m[OPEN_OURS], 1.0},
      {"16 characters on an open descriptor, x glibc", m[C16_GLIBC] / m[C16_OURS], 1.0},
      {"open + 16 characters + close, x glibc", m[S16_GLIBC] / m[S16_OURS], 1.0},
  };
  printf("\nthrough INTERNAL against the direct step: %.2fx the time\n", m[ENC_OURS] / m[ENC_DIRECT]);
  printf("\ntargets (same run):\n");
  int missed = 0;
  for (const auto &g : targets) {
    printf("%s  %-46s %.2f (>= %.2f)\n", g.got >= g.want ? "met " : "MISS", g.what, g.got, g.want);
    missed += g.got < g.want;
  }
  return missed;
}

// The direct step's measurement in a child process: one round for each byte
// read from standard input, its per-conversion CPU seconds written back.
int direct_child() {
  const std::string utf8 = make_cjk_mix(1 << 20);
  std::string out(utf8.size() * 2, '\0');
  iconv_t cd = open_or_die("BIG5-HKSCS2008", "UTF-8");
  char go;
  while (read(0, &go, 1) == 1) {
    const double t = per_rep([&] { convert(cd, utf8, out); });
    if (write(1, &t, sizeof t) != sizeof t) return 2;
  }
  iconv_close(cd);
  return 0;
}

// The child and the pipes to it.
struct Child {
  pid_t pid;
  int to, from;

  static Child start(const char *self) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) exit(2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, down[0], 0);
    posix_spawn_file_actions_adddup2(&fa, up[1], 1);
    for (int fd : {down[0], down[1], up[0], up[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> env_s;
    for (char **e = environ; *e != nullptr; ++e)
      if (strncmp(*e, "GCONV_PATH=", 11) != 0) env_s.emplace_back(*e);
    env_s.emplace_back("GCONV_PATH=" HK_GCONV_DIRECT_DIR);
    std::vector<char *> env;
    env.reserve(env_s.size() + 1);
    for (std::string &e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    std::string arg0 = self, arg1 = "--direct-child";
    char *argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, env.data()) != 0) exit(2);
    posix_spawn_file_actions_destroy(&fa);
    close(down[0]);
    close(up[1]);
    return {pid, down[1], up[0]};
  }
  double round() const {
    double t = 0;
    if (write(to, "r", 1) != 1 || read(from, &t, sizeof t) != sizeof t) {
      fprintf(stderr, "the direct step's child process failed\n");
      exit(2);
    }
    return t;
  }
  void stop() const {
    close(to);
    close(from);
    int st;
    waitpid(pid, &st, 0);
  }
};

// Whether GCONV_PATH's configuration declares the direct UTF-8 step.
bool declares_direct_step() {
  const char *dir = getenv("GCONV_PATH");
  if (dir == nullptr) return false;
  FILE *f = fopen((std::string(dir) + "/gconv-modules.d/BIG5-HKSCS2008.conf").c_str(), "r");
  if (f == nullptr) return false;
  static const char DIRECT_LINE[] = "module\tISO-10646/UTF8/";
  char line[256];
  bool direct = false;
  while (fgets(line, sizeof line, f) != nullptr)
    direct = direct || strncmp(line, DIRECT_LINE, sizeof DIRECT_LINE - 1) == 0;
  fclose(f);
  return direct;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--direct-child") == 0) return direct_child();
  const int rounds = argc > 1 ? atoi(argv[1]) : 11;
  if (getenv("GCONV_PATH") == nullptr) fprintf(stderr, "warning: GCONV_PATH is not set\n");
  const size_t chars = 1 << 20;
  const std::string utf8 = make_cjk_mix(chars);
  std::string big5(utf8.size() * 2, '\0'), back(utf8.size() * 2, '\0'), ref(utf8.size() * 2, '\0');

  iconv_t enc_ours = open_or_die("BIG5-HKSCS2008", "UTF-8"), enc_glibc = open_or_die("BIG5-HKSCS", "UTF-8");
  iconv_t dec_ours = open_or_die("UTF-8", "BIG5-HKSCS2008"), dec_glibc = open_or_die("UTF-8", "BIG5-HKSCS");
  // The module's share of the INTERNAL route: the same text as wide
  // characters (the C library's INTERNAL) through the INTERNAL step alone.
  iconv_t to_wide = open_or_die("WCHAR_T", "UTF-8"), wide_ours = open_or_die("BIG5-HKSCS2008", "WCHAR_T");
  iconv_t wide_glibc = open_or_die("BIG5-HKSCS", "WCHAR_T");
  big5.resize(convert(enc_ours, utf8, big5));
  ref.resize(convert(enc_glibc, utf8, ref));
  if (big5 != ref) {
    fprintf(stderr, "the module and the C library's BIG5-HKSCS differ on the input\n");
    return 2;
  }
  if (utf8 != back.substr(0, convert(dec_ours, big5, back)) || utf8 != back.substr(0, convert(dec_glibc, big5, back))) {
    fprintf(stderr, "decoding does not give the input back\n");
    return 2;
  }
  std::string wide(utf8.size() * 4 + 16, '\0');
  wide.resize(convert(to_wide, utf8, wide));
  const Child child = Child::start(argv[0]);

  const std::string small16 = first_chars(utf8, 16);
  std::string small_out(64, '\0');

  std::vector<std::vector<double>> t(N);
  for (int round = 0; round < rounds; ++round) {
    t[ENC_OURS].push_back(per_rep([&] { convert(enc_ours, utf8, ref); }));
    t[ENC_DIRECT].push_back(child.round());
    t[WIDE_OURS].push_back(per_rep([&] { convert(wide_ours, wide, ref); }));
    t[WIDE_GLIBC].push_back(per_rep([&] { convert(wide_glibc, wide, ref); }));
    t[ENC_GLIBC].push_back(per_rep([&] { convert(enc_glibc, utf8, ref); }));
    t[DEC_OURS].push_back(per_rep([&] { convert(dec_ours, big5, back); }));
    t[DEC_GLIBC].push_back(per_rep([&] { convert(dec_glibc, big5, back); }));
    t[C16_OURS].push_back(per_rep([&] { convert(enc_ours, small16, small_out); }));
    t[C16_GLIBC].push_back(per_rep([&] { convert(enc_glibc, small16, small_out); }));
    for (int k = 0; k < 2; ++k) {
      const char *to = k == 0 ? "BIG5-HKSCS2008" : "BIG5-HKSCS";
      t[k == 0 ? OPEN_OURS : OPEN_GLIBC].push_back(per_rep([&] { iconv_close(open_or_die(to, "UTF-8")); }));
      t[k == 0 ? S16_OURS : S16_GLIBC].push_back(per_rep([&] {
        iconv_t cd = open_or_die(to, "UTF-8");
        convert(cd, small16, small_out);
        iconv_close(cd);
      }));
    }
  }
  std::vector<double> m(N);
  for (int i = 0; i < N; ++i) m[i] = median(t[i]);
  child.stop();
  const int missed = report(m, chars, utf8.size(), big5.size(), rounds, declares_direct_step());
  for (iconv_t cd : {enc_ours, enc_glibc, dec_ours, dec_glibc, to_wide, wide_ours, wide_glibc}) iconv_close(cd);
  return missed ? 1 : 0;
}
