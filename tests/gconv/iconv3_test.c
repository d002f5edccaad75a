/* iconv(3) through the gconv module, as a C program would use it: GCONV_PATH
 * names the build tree's gconv directory. Each group is one CTest test:
 *   iconv3_test GROUP [direct]     (no argument: every group)
 * "direct" says that the directory declares the direct UTF-8 step, so that
 * UTF-8 input never reaches the module through INTERNAL.
 * A failed check prints what differed and the program exits with status 1. */
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;
static int utf8_direct; /* UTF-8 input takes the direct step */

#define CHECK(cond, ...)                                         \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                              \
      fputc('\n', stderr);                                       \
      ++failures;                                                \
    }                                                            \
  } while (0)

/* A byte string with its length. */
typedef struct {
  unsigned char b[1 << 16];
  size_t n;
} buf_t;

static void hex(const unsigned char *p, size_t n, char *dst, size_t cap) {
  size_t k = 0;
  dst[0] = 0;
  for (size_t i = 0; i < n && k + 4 < cap; ++i) k += (size_t)snprintf(dst + k, cap - k, "%s%02x", i ? " " : "", p[i]);
}

static int same(const buf_t *a, const unsigned char *b, size_t n, const char *what) {
  if (a->n == n && memcmp(a->b, b, n) == 0) return 1;
  char x[512], y[512];
  hex(a->b, a->n, x, sizeof x);
  hex(b, n, y, sizeof y);
  fprintf(stderr, "%s:\n  got      %s\n  expected %s\n", what, x, y);
  ++failures;
  return 0;
}

static iconv_t open_or_die(const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) {
    fprintf(stderr, "iconv_open(\"%s\", \"%s\"): %s (is GCONV_PATH set?)\n", to, from, strerror(errno));
    exit(2);
  }
  return cd;
}

/* The whole input in one call and a flush with ample room. Returns what the
 * conversion call returned; *err is its errno (0 on success). */
static size_t one_call(iconv_t cd, const void *in, size_t n, buf_t *out, int *err) {
  char *ip = (char *)in, *op = (char *)out->b;
  size_t il = n, ol = sizeof out->b;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  *err = r == (size_t)-1 ? errno : 0;
  if (r != (size_t)-1 || (*err == EILSEQ && il == 0)) {
    size_t f = iconv(cd, NULL, NULL, &op, &ol);
    CHECK(f == 0, "flush failed: %s", strerror(errno));
  }
  out->n = (size_t)(op - (char *)out->b);
  return r;
}

/* The input fed `in_step` bytes at a time (a character cut by the end of a
 * piece is carried into the next), the output taken in rooms of `out_step`
 * bytes, then the flush, also in such rooms. A room too small for the next
 * character grows by a byte, as a caller would enlarge it. Stops at EILSEQ. */
static void stepped(iconv_t cd, const unsigned char *in, size_t n, size_t in_step, size_t out_step, buf_t *out,
                    int *err) {
  size_t fed = 0, pos = 0;
  out->n = 0;
  *err = 0;
  size_t room = out_step;
  while (pos < n) {
    fed = fed + in_step < n ? fed + in_step : n;
    for (;;) {
      char *ip = (char *)in + pos, *op = (char *)out->b + out->n;
      size_t il = fed - pos, ol = room;
      size_t r = iconv(cd, &ip, &il, &op, &ol);
      int e = errno;
      int progress = ip != (char *)in + pos || op != (char *)out->b + out->n;
      pos = (size_t)(ip - (char *)in);
      out->n = (size_t)(op - (char *)out->b);
      room = progress ? out_step : room + 1;
      if (r != (size_t)-1) break;
      if (e == E2BIG) continue;
      if (e == EINVAL && fed < n) break; /* the rest of the character comes with the next piece */
      *err = e;
      if (e != EILSEQ || pos < n) return;
      break;
    }
  }
  for (room = out_step;; ++room) {
    char *op = (char *)out->b + out->n;
    size_t ol = room;
    size_t r = iconv(cd, NULL, NULL, &op, &ol);
    int e = errno;
    out->n = (size_t)(op - (char *)out->b);
    if (r != (size_t)-1) return;
    CHECK(e == E2BIG && room < 64, "flush: %s", strerror(e));
    if (e != E2BIG || room >= 64) return;
  }
}

/* ---- fixtures ---- */

/* A, a, 中, 文, U+20021 (plane 2), Ê̄, ê̌, Ê alone, ê before a space, ê at the very end. */
static const char MIXED_UTF8[] =
    "Aa\xe4\xb8\xad\xe6\x96\x87\xf0\xa0\x80\xa1 \xc3\x8a\xcc\x84\xc3\xaa\xcc\x8c\xc3\x8a \xc3\xaa x\xc3\xaa";
static const unsigned char MIXED_BIG5[] = {0x41, 0x61, 0xa4, 0xa4, 0xa4, 0xe5, 0x9c, 0x71, 0x20, 0x88, 0x62,
                                           0x88, 0xa5, 0x88, 0x66, 0x20, 0x88, 0xa7, 0x20, 0x78, 0x88, 0xa7};

/* Code points of MIXED_UTF8, for the UCS-4 and UTF-16 inputs. */
static const uint32_t MIXED_CPS[] = {0x41, 0x61,  0x4E2D, 0x6587, 0x20021, 0x20, 0xCA, 0x304,
                                     0xEA, 0x30C, 0xCA,   0x20,   0xEA,    0x20, 0x78, 0xEA};
#define MIXED_LEN (sizeof MIXED_CPS / sizeof MIXED_CPS[0])

static size_t ucs4le(const uint32_t *cps, size_t n, unsigned char *dst) {
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) dst[4 * i + k] = (unsigned char)(cps[i] >> (8 * k));
  return 4 * n;
}

static size_t utf16le(const uint32_t *cps, size_t n, unsigned char *dst) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = cps[i];
    if (c >= 0x10000) {
      uint32_t hi = 0xD800 + ((c - 0x10000) >> 10), lo = 0xDC00 + ((c - 0x10000) & 0x3FF);
      dst[k++] = (unsigned char)hi, dst[k++] = (unsigned char)(hi >> 8);
      dst[k++] = (unsigned char)lo, dst[k++] = (unsigned char)(lo >> 8);
    } else {
      dst[k++] = (unsigned char)c, dst[k++] = (unsigned char)(c >> 8);
    }
  }
  return k;
}

struct source {
  const char *name;
  unsigned char bytes[256];
  size_t n;
};

static void sources(struct source s[3]) {
  s[0].name = "UTF-8";
  s[0].n = strlen(MIXED_UTF8);
  memcpy(s[0].bytes, MIXED_UTF8, s[0].n);
  s[1].name = "UCS-4LE";
  s[1].n = ucs4le(MIXED_CPS, MIXED_LEN, s[1].bytes);
  s[2].name = "UTF-16LE";
  s[2].n = utf16le(MIXED_CPS, MIXED_LEN, s[2].bytes);
}

/* ---- groups ---- */

/* One call gives the fixture's bytes, from each input encoding. */
static void test_one_call(void) {
  struct source s[3];
  sources(s);
  for (int i = 0; i < 3; ++i) {
    iconv_t cd = open_or_die("BIG5-HKSCS2008", s[i].name);
    static buf_t out;
    int err;
    size_t r = one_call(cd, s[i].bytes, s[i].n, &out, &err);
    CHECK(r == 0, "from %s: returned %zu, %s", s[i].name, r, strerror(err));
    same(&out, MIXED_BIG5, sizeof MIXED_BIG5, s[i].name);
    iconv_close(cd);
  }
}

/* Every cut of input and output room from 1 to 7 bytes gives what one call gives. */
static void test_stepped(void) {
  struct source s[3];
  sources(s);
  for (int i = 0; i < 3; ++i) {
    iconv_t cd = open_or_die("BIG5-HKSCS2008", s[i].name);
    for (size_t a = 1; a <= 7; ++a)
      for (size_t b = 1; b <= 7; ++b) {
        static buf_t out;
        int err;
        stepped(cd, s[i].bytes, s[i].n, a, b, &out, &err);
        char what[96];
        snprintf(what, sizeof what, "from %s, input by %zu, output by %zu", s[i].name, a, b);
        CHECK(err == 0, "%s: %s", what, strerror(err));
        same(&out, MIXED_BIG5, sizeof MIXED_BIG5, what);
      }
    iconv_close(cd);
  }
}

/* A held letter: the flush writes it, E2BIG when the flush has no room for it
 * (and it stays held), and the reset drops it. */
static void test_flush_and_reset(void) {
  iconv_t cd = open_or_die("BIG5-HKSCS2008", "UTF-8");
  char in[] = "\xc3\xaa", *ip = in, out[8], *op = out;
  size_t il = 2, ol = sizeof out;
  errno = ERANGE;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == 0 && il == 0, "the letter is taken");
  CHECK(errno == ERANGE, "a successful call leaves errno alone (%s)", strerror(errno));
  CHECK(op == out, "the letter is held, not written (%d bytes)", (int)(op - out));
  ol = 1;
  errno = 0;
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == (size_t)-1 && errno == E2BIG, "flush into 1 byte: E2BIG");
  CHECK(op == out && ol == 1, "nothing written by the failed flush");
  ol = 2;
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == 0, "flush into 2 bytes");
  CHECK(op - out == 2 && (unsigned char)out[0] == 0x88 && (unsigned char)out[1] == 0xa7, "flush wrote 88 a7");
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == 0 && op - out == 2, "a second flush writes nothing");

  /* Reset with all four null drops the held letter; a mark after it stands alone. */
  ip = in, il = 2, op = out, ol = sizeof out;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == 0, "letter again");
  CHECK(iconv(cd, NULL, NULL, NULL, NULL) == 0, "reset");
  ol = sizeof out;
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == 0 && op == out, "after the reset the flush writes nothing");
  /* The held letter meets its mark in the next call. */
  char in2[] = "\xc3\xaa", in3[] = "\xcc\x84";
  ip = in2, il = 2;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == 0 && op == out, "held");
  ip = in3, il = 2;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == 0, "mark");
  CHECK(op - out == 2 && (unsigned char)out[0] == 0x88 && (unsigned char)out[1] == 0xa3, "Ê̄ across calls is 88 a3");
  /* E2BIG in the middle: no room for the next character; pointers say what was done. */
  char in4[] = "a\xe4\xb8\xad";
  ip = in4, il = 4, op = out, ol = 2;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == E2BIG, "E2BIG before 中");
  CHECK(ip == in4 + 1 && il == 3 && op == out + 1 && ol == 1, "a written, 中 left");
  iconv_close(cd);
}

/* One call appending to *o; the input must convert without error. */
static void feed(iconv_t cd, buf_t *o, const void *src, size_t len, const char *name) {
  char *ip = (char *)src, *op = (char *)o->b + o->n;
  size_t il = len, ol = 64;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == 0, "descriptor %s: feed", name);
  o->n = (size_t)(op - (char *)o->b);
}

/* Descriptors share the step, not their state: letters held in two of them
 * at once end up in the right outputs. */
static void test_interleaved(void) {
  iconv_t a = open_or_die("BIG5-HKSCS2008", "UTF-8"), b = open_or_die("BIG5-HKSCS2008", "UTF-8");
  iconv_t c = open_or_die("BIG5-HKSCS2008", "UCS-4LE");
  static buf_t oa, ob, oc;
  const char *ea = "\xc3\xaa", *eb = "\xc3\x8a";
  unsigned char uc[4] = {0xea, 0, 0, 0}, um[4] = {0x0c, 0x03, 0, 0};
  oa.n = ob.n = oc.n = 0;
  feed(a, &oa, ea, 2, "a");
  feed(b, &ob, eb, 2, "b");
  feed(c, &oc, uc, 4, "c");
  feed(a, &oa, "\xcc\x84", 2, "a");
  feed(b, &ob, "x", 1, "b");
  feed(c, &oc, um, 4, "c");
  feed(b, &ob, eb, 2, "b");
  char *op;
  size_t ol;
  iconv_t all[3] = {a, b, c};
  buf_t *outs[3] = {&oa, &ob, &oc};
  for (int i = 0; i < 3; ++i) {
    op = (char *)outs[i]->b + outs[i]->n, ol = 64;
    CHECK(iconv(all[i], NULL, NULL, &op, &ol) == 0, "flush %d", i);
    outs[i]->n = (size_t)(op - (char *)outs[i]->b);
  }
  static const unsigned char wa[] = {0x88, 0xa3}, wb[] = {0x88, 0x66, 'x', 0x88, 0x66}, wc[] = {0x88, 0xa5};
  same(&oa, wa, sizeof wa, "descriptor a");
  same(&ob, wb, sizeof wb, "descriptor b");
  same(&oc, wc, sizeof wc, "descriptor c");
  for (int i = 0; i < 3; ++i) iconv_close(all[i]);
}

/* Eight threads, each with descriptors of its own, converting stepped input;
 * also opening and closing, so steps are shared and released under load. */
static void *thread_main(void *arg) {
  size_t k = (size_t)(uintptr_t)arg;
  struct source s[3];
  sources(s);
  static __thread buf_t out;
  for (int round = 0; round < 200; ++round) {
    const struct source *src = &s[(k + (size_t)round) % 3];
    iconv_t cd = open_or_die("BIG5-HKSCS2008", src->name);
    int err;
    stepped(cd, src->bytes, src->n, 1 + (k + (size_t)round) % 7, 1 + (size_t)round % 7, &out, &err);
    if (err != 0 || out.n != sizeof MIXED_BIG5 || memcmp(out.b, MIXED_BIG5, out.n) != 0)
      __atomic_fetch_add(&failures, 1, __ATOMIC_RELAXED);
    iconv_close(cd);
  }
  return NULL;
}

static void test_threads(void) {
  pthread_t t[8];
  int before = failures;
  for (size_t i = 0; i < 8; ++i) pthread_create(&t[i], NULL, thread_main, (void *)(uintptr_t)i);
  for (int i = 0; i < 8; ++i) pthread_join(t[i], NULL);
  CHECK(failures == before, "%d thread conversions differed from the fixture", failures - before);
}

/* Illegal input stops at it with EILSEQ; a cut character at the end is EINVAL. */
static void test_illegal(void) {
  iconv_t cd = open_or_die("BIG5-HKSCS2008", "UCS-4LE");
  static const unsigned char in[] = {'a', 0, 0, 0, 0x00, 0xD8, 0, 0, 'b', 0, 0, 0};
  char *ip = (char *)in, out[16], *op = out;
  size_t il = sizeof in, ol = sizeof out;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == EILSEQ, "a surrogate is illegal");
  CHECK(ip == (char *)in + 4 && op == out + 1, "stopped at it, after a");
  iconv_close(cd);

  cd = open_or_die("BIG5-HKSCS2008", "UTF-8");
  char cut[] = "a\xe4\xb8";
  ip = cut, il = 3, op = out, ol = sizeof out;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == EINVAL, "a cut character is EINVAL");
  CHECK(ip == cut + 1 && op == out + 1, "left at the cut character");
  iconv_close(cd);
}

/* A character Big5-HKSCS-2008 lacks stops the call with EILSEQ at it, after
 * what came before (a held letter included), from either input step. */
static void test_unmappable(void) {
  static const uint32_t cps[] = {'a', 0xEA, 0x20AC, 'b'};
  unsigned char u4[16];
  ucs4le(cps, 4, u4);
  struct {
    const char *from;
    const char *in;
    size_t n, stop;
  } cases[] = {{"UTF-8",
                "a\xc3\xaa\xe2\x82\xac"
                "b",
                7, 3},
               {"UCS-4LE", (const char *)u4, 16, 8}};
  for (int i = 0; i < 2; ++i) {
    iconv_t cd = open_or_die("BIG5-HKSCS2008", cases[i].from);
    char *ip = (char *)cases[i].in, out[16], *op = out;
    size_t il = cases[i].n, ol = sizeof out;
    errno = 0;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    CHECK(r == (size_t)-1 && errno == EILSEQ, "from %s: € is EILSEQ (%zu, %s)", cases[i].from, r, strerror(errno));
    CHECK((size_t)(ip - cases[i].in) == cases[i].stop, "from %s: stopped at € (%td)", cases[i].from, ip - cases[i].in);
    CHECK(op - out == 3 && memcmp(out, "a\x88\xa7", 3) == 0, "from %s: a and the held ê are out", cases[i].from);
    iconv_close(cd);
  }
}

/* A stop at illegal input after Ê or ê writes the letter first, as the C
 * library's converters do, whether the letter came in the same call or is
 * held from an earlier one: a caller that keeps the output up to the error
 * keeps the letter, and the flush does not write it again. Without room for
 * it the call is E2BIG with the letter still held; the next call writes it
 * and stops. Illegal UTF-8 that the C library's own decoder finds in front
 * of the module (the default route) stops there, before the module sees it:
 * the letter waits for the flush, as with the C library's converters. */
static void test_held_stop(void) {
  static const struct {
    const char *from;
    const char *held; /* an earlier call's input, whose letter is held */
    size_t held_n;
    const char *in; /* the call that stops */
    size_t n;
    size_t room;             /* for the call that stops; 0: ample */
    int err;                 /* its errno */
    size_t used;             /* its input consumed */
    const char *out, *retry; /* written by it, then by the call after E2BIG */
    int libc_decodes;        /* the default route's C library decoder finds the fault */
  } cases[] = {
      /* ê, a surrogate */
      {"UCS-4LE", "", 0, "\xea\0\0\0\0\xd8\0\0", 8, 0, EILSEQ, 4, "\x88\xa7", "", 0},
      {"UCS-4LE", "", 0, "a\0\0\0\xca\0\0\0\xff\xdb\0\0", 12, 0, EILSEQ, 8, "a\x88\x66", "", 0},
      {"UCS-4LE", "\xca\0\0\0", 4, "\0\xdc\0\0b\0\0\0", 8, 0, EILSEQ, 0, "\x88\x66", "", 0},
      {"UCS-4LE", "\xea\0\0\0", 4, "\0\xd8\0\0", 4, 1, E2BIG, 0, "", "\x88\xa7", 0},
      {"UCS-4LE", "", 0, "a\0\0\0\xea\0\0\0\0\xd8\0\0", 12, 3, E2BIG, 8, "a\x88\xa7", "", 0},
      /* wide characters reach the module as they are: 0x80000000 and above are illegal */
      {"WCHAR_T", "", 0, "\xea\0\0\0\0\0\0\x80", 8, 0, EILSEQ, 4, "\x88\xa7", "", 0},
      {"WCHAR_T", "\xca\0\0\0", 4, "\xff\xff\xff\xff", 4, 0, EILSEQ, 0, "\x88\x66", "", 0},
      /* illegal UTF-8: a byte that never starts a character, a surrogate's form */
      {"UTF-8", "", 0, "\xc3\xaa\xff", 3, 0, EILSEQ, 2, "\x88\xa7", "", 1},
      {"UTF-8", "\xc3\x8a", 2, "\xff", 1, 0, EILSEQ, 0, "\x88\x66", "", 1},
      {"UTF-8", "\xc3\xaa", 2, "\xed\xa0\x80", 3, 0, EILSEQ, 0, "\x88\xa7", "", 1},
      {"UTF-8", "", 0, "a\xc3\x8a\xc0\x80", 5, 3, E2BIG, 3, "a\x88\x66", "", 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* Through the C library's decoder: EILSEQ with the letter (the last two
     * bytes the module would write) still held, for the flush. */
    int waits = cases[i].libc_decodes && !utf8_direct;
    size_t out_n = strlen(cases[i].out) - (waits ? 2 : 0);
    char what[64];
    snprintf(what, sizeof what, "case %zu, from %s", i, cases[i].from);
    iconv_t cd = open_or_die("BIG5-HKSCS2008", cases[i].from);
    static buf_t out, retry;
    char *op = (char *)out.b, *ip = (char *)cases[i].held;
    size_t il = cases[i].held_n, ol = sizeof out.b;
    CHECK(iconv(cd, &ip, &il, &op, &ol) == 0 && op == (char *)out.b, "%s: the earlier call holds its letter", what);
    ip = (char *)cases[i].in, il = cases[i].n, ol = cases[i].room ? cases[i].room : sizeof out.b;
    errno = 0;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    int err = errno;
    out.n = (size_t)(op - (char *)out.b);
    CHECK(r == (size_t)-1 && err == (waits ? EILSEQ : cases[i].err), "%s: %s", what, strerror(err));
    CHECK((size_t)(ip - cases[i].in) == cases[i].used, "%s: %td bytes consumed", what, ip - cases[i].in);
    same(&out, (const unsigned char *)cases[i].out, out_n, what);
    if (err == E2BIG) {
      const char *at = ip;
      op = (char *)retry.b, ol = sizeof retry.b;
      errno = 0;
      r = iconv(cd, &ip, &il, &op, &ol);
      CHECK(r == (size_t)-1 && errno == EILSEQ && ip == at, "%s: then the stop (%s)", what, strerror(errno));
      retry.n = (size_t)(op - (char *)retry.b);
      same(&retry, (const unsigned char *)cases[i].retry, strlen(cases[i].retry), what);
    }
    op = (char *)out.b, ol = sizeof out.b;
    CHECK(iconv(cd, NULL, NULL, &op, &ol) == 0, "%s: flush", what);
    CHECK(op - (char *)out.b == (waits ? 2 : 0), "%s: the flush wrote %td bytes", what, op - (char *)out.b);
    iconv_close(cd);
  }
}

/* //IGNORE skips illegal input and characters without a code, goes on to the
 * end, then reports EILSEQ with the input used up; the count of what was
 * skipped or replaced is what iconv returns otherwise. */
static void test_ignore_and_count(void) {
  iconv_t cd = open_or_die("BIG5-HKSCS2008//IGNORE", "UTF-8");
  char in[] =
      "a\xe2\x82\xac\xff"
      "b\xc3\xaa",
       *ip = in, out[16], *op = out;
  size_t il = strlen(in), ol = sizeof out;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == EILSEQ, "EILSEQ at the end");
  CHECK(il == 0, "all input used (%zu left)", il);
  CHECK(op - out == 2 && memcmp(out, "ab", 2) == 0, "a and b written, ê held");
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == 0 && op - out == 4, "the flush writes ê");
  /* A clean call after it succeeds: the skip was reported once. */
  char clean[] = "c", *cp = clean;
  il = 1;
  CHECK(iconv(cd, &cp, &il, &op, &ol) == 0, "the next call is clean");
  iconv_close(cd);

  /* The skip is reported once the input is used up even when that call stopped for room first. */
  cd = open_or_die("BIG5-HKSCS2008//IGNORE", "UTF-8");
  char in2[] =
      "\xe2\x82\xac"
      "abc";
  ip = in2, il = strlen(in2), op = out, ol = 2;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == E2BIG, "E2BIG first");
  ol = sizeof out;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == EILSEQ && il == 0, "then EILSEQ at the end");
  CHECK(op - out == 3 && memcmp(out, "abc", 3) == 0, "abc written");
  iconv_close(cd);

  /* //TRANSLIT through INTERNAL: characters the library declines (and all of
   * them when it is not installed) become "?", each counted. */
  cd = open_or_die("BIG5-HKSCS2008//TRANSLIT", "UCS-4LE");
  static const uint32_t cps[] = {'a', 0x1F600, 0x1F600, 0x4E00};
  unsigned char u4[16];
  ucs4le(cps, 4, u4);
  ip = (char *)u4, il = 16, op = out, ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  CHECK(r == 2, "two irreversible conversions (%zu, %s)", r, strerror(errno));
  CHECK(op - out == 5 && memcmp(out, "a??\xa4\x40", 5) == 0, "a??一");
  iconv_close(cd);
}

/* //IGNORE: a skipped character and then a character cut by the end of the
 * input: EILSEQ first with the cut character left (as the C library reports
 * it), then EINVAL for the cut character alone; the appended rest completes it. */
static void test_ignore_cut_end(void) {
  iconv_t cd = open_or_die("BIG5-HKSCS2008//IGNORE", "UTF-8");
  char in[] =
      "\xc2\xab"
      "a\xc3\xaa",
       *ip = in, out[16], *op = out;
  size_t il = 4, ol = sizeof out;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == EILSEQ, "the skip is reported (%s)", strerror(errno));
  CHECK(il == 1 && op - out == 1 && out[0] == 'a', "a written, the cut character left (%zu left)", il);
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == EINVAL && il == 1, "then EINVAL (%s)", strerror(errno));
  il = 2;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == 0 && il == 0, "the whole character converts");
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == 0 && op - out == 3 && memcmp(out, "a\x88\xa7", 3) == 0, "a and ê");
  iconv_close(cd);

  /* The same when the skip and the cut are both the decoder's (the C library
   * gives EINVAL at once there): 0x80 leads no code, a4 is cut before 40. */
  cd = open_or_die("UTF-8//IGNORE", "BIG5-HKSCS2008");
  char big5[] = "a\x80\xa4\x40";
  ip = big5, il = 3, op = out, ol = sizeof out;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == EILSEQ, "Big5: the skip (%s)", strerror(errno));
  CHECK(il == 1 && op - out == 1, "Big5: a written, a4 left (%zu left)", il);
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == EINVAL && il == 1, "Big5: then EINVAL");
  il = 2;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == 0 && op - out == 4 && memcmp(out, "a\xe4\xb8\x80", 4) == 0, "Big5: a and 一");
  iconv_close(cd);
}

/* //TRANSLIT from UTF-8: through INTERNAL the module hears of it and writes
 * "?" for what the library declines (all of it when the library is not
 * installed), each counted; the direct step never hears of it. */
static void test_translit_utf8(void) {
  for (int ignore = 0; ignore < 2; ++ignore) {
    iconv_t cd = open_or_die(ignore ? "BIG5-HKSCS2008//TRANSLIT//IGNORE" : "BIG5-HKSCS2008//TRANSLIT", "UTF-8");
    char in[] =
        "a\xf0\x9f\x98\x80\xe4\xb8\x80\xf0\x9f\x98\x80"
        "b",
         *ip = in, out[16], *op = out;
    size_t il = strlen(in), ol = sizeof out;
    errno = 0;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (utf8_direct) {
      CHECK(r == (size_t)-1 && (ignore || (errno == EILSEQ && il == strlen(in) - 1)),
            "direct step: stops at the emoji as without //TRANSLIT (%s)", strerror(errno));
    } else {
      CHECK(r == 2 && il == 0, "ignore %d: two irreversible conversions (%zu, %s)", ignore, r, strerror(errno));
      CHECK(op - out == 6 && memcmp(out, "a?\xa4\x40?b", 6) == 0, "ignore %d: a?一?b", ignore);
    }
    iconv_close(cd);
  }
}

typedef void (*set_path_fn)(const char *);

/* The real transliteration library through the test build's seam: € becomes
 * EUR, a character it declines becomes "?", each counted once. */
static void test_translit_library(void) {
  iconv_t cd = open_or_die("BIG5-HKSCS2008//TRANSLIT", "UCS-4LE");
  char path[4096];
  snprintf(path, sizeof path, "%s/BIG5-HKSCS2008.so", getenv("GCONV_PATH"));
  void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  CHECK(h != NULL, "the module is loaded: %s", path);
  if (h == NULL) return;
  set_path_fn set_path = (set_path_fn)(uintptr_t)dlsym(h, "hk_test_set_translit_path");
  CHECK(set_path != NULL, "the test build has the seam");
  if (set_path == NULL) return;
  set_path(HK_GLYPHFOLD_PATH);
  static const uint32_t cps[] = {'a', 0x20AC, 0x1F600, 0x2264};
  unsigned char u4[16];
  ucs4le(cps, 4, u4);
  char *ip = (char *)u4, out[16], *op = out;
  size_t il = 16, ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  CHECK(r == 3, "three irreversible conversions (%zu, %s)", r, strerror(errno));
  CHECK(op - out == 7 && memcmp(out, "aEUR?\xa1\xd8", 7) == 0, "aEUR?≦ (%d bytes)", (int)(op - out));
  iconv_close(cd);
  /* From UTF-8 too, which reaches the module through INTERNAL. */
  if (!utf8_direct) {
    cd = open_or_die("BIG5-HKSCS2008//TRANSLIT", "UTF-8");
    char u8[] = "\xe9\xa6\x99\xe6\xb8\xaf\xe2\x82\xac"; /* 香港€ */
    ip = u8, il = strlen(u8), op = out, ol = sizeof out;
    r = iconv(cd, &ip, &il, &op, &ol);
    CHECK(r == 1 && il == 0, "from UTF-8: one irreversible conversion (%zu, %s)", r, strerror(errno));
    CHECK(op - out == 7 && memcmp(out,
                                  "\xad\xbb\xb4\xe4"
                                  "EUR",
                                  7) == 0,
          "from UTF-8: 香港EUR (%d bytes)", (int)(op - out));
    iconv_close(cd);
  }
  set_path(NULL);
  dlclose(h);
}

/* Decoding, through the direct UTF-8 step and through INTERNAL into a chain
 * (UTF-16LE), with input and output cut as for encoding: a composite whose
 * mark does not fit after its letter waits in the state. */
static void test_decode_stepped(void) {
  unsigned char u16[128];
  size_t n16 = utf16le(MIXED_CPS, MIXED_LEN, u16);
  struct {
    const char *to;
    const unsigned char *want;
    size_t n;
  } cases[] = {{"UTF-8", (const unsigned char *)MIXED_UTF8, strlen(MIXED_UTF8)}, {"UTF-16LE", u16, n16}};
  for (int i = 0; i < 2; ++i) {
    iconv_t cd = open_or_die(cases[i].to, "BIG5-HKSCS2008");
    for (size_t a = 1; a <= 7; ++a)
      for (size_t b = 1; b <= 7; ++b) {
        static buf_t out;
        int err;
        stepped(cd, MIXED_BIG5, sizeof MIXED_BIG5, a, b, &out, &err);
        char what[96];
        snprintf(what, sizeof what, "to %s, input by %zu, output by %zu", cases[i].to, a, b);
        CHECK(err == 0, "%s: %s", what, strerror(err));
        same(&out, cases[i].want, cases[i].n, what);
      }
    iconv_close(cd);
  }
  /* Room for the letter alone: E2BIG with the code read, the mark next. */
  iconv_t cd = open_or_die("UTF-16LE", "BIG5-HKSCS2008");
  char in[] =
      "\x88\x62"
      "b",
       *ip = in, out[8], *op = out;
  size_t il = 3, ol = 2;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == E2BIG, "E2BIG after the letter");
  CHECK(ip == in + 2 && op == out + 2, "the code is read, the letter written");
  ol = 6;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == 0, "the rest");
  CHECK(op - out == 6 && memcmp(out,
                                "\xca\0\x04\x03"
                                "b\0",
                                6) == 0,
        "Ê, its mark, b");
  /* The code last in the input: the waiting mark goes out with the flush,
   * E2BIG while the flush has no room for it, nothing after a reset. */
  char last[] = "\x88\x62";
  ip = last, il = 2, op = out, ol = 2;
  errno = 0;
  CHECK(iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 && errno == E2BIG && il == 0, "E2BIG, the code read");
  ol = 1;
  errno = 0;
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == (size_t)-1 && errno == E2BIG && op == out + 2, "flush into 1 byte");
  ol = 2;
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == 0 && op == out + 4 && memcmp(out, "\xca\0\x04\x03", 4) == 0,
        "the flush writes the mark");
  ip = last, il = 2, op = out, ol = 2;
  iconv(cd, &ip, &il, &op, &ol);
  CHECK(iconv(cd, NULL, NULL, NULL, NULL) == 0, "reset");
  ol = 8;
  CHECK(iconv(cd, NULL, NULL, &op, &ol) == 0 && op == out + 2, "the reset dropped the mark");
  iconv_close(cd);
}

/* Once its last descriptor is closed and other modules come and go, the C
 * library unloads the module; opened again, it is loaded afresh and works. */
static void test_reload(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/BIG5-HKSCS2008.so", getenv("GCONV_PATH"));
  int unloaded = 0;
  for (int round = 0; round < 20; ++round) {
    iconv_t cd = open_or_die(round % 2 ? "BIG5-HKSCS2008//TRANSLIT" : "BIG5-HKSCS2008", "UTF-8");
    static buf_t out;
    int err;
    size_t r = one_call(cd, MIXED_UTF8, strlen(MIXED_UTF8), &out, &err);
    CHECK(r == 0, "round %d: %s", round, strerror(err));
    same(&out, MIXED_BIG5, sizeof MIXED_BIG5, "after a reload");
    iconv_close(cd);
    for (int k = 0; k < 3; ++k) iconv_close(open_or_die("ISO-8859-15", "UTF-8"));
    void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h == NULL) ++unloaded;
    else dlclose(h);
  }
  CHECK(unloaded > 0, "the C library never unloaded the module, so no reload was tried");
}

/* Big5 to Big5 is two of the module's steps, the second reached through the
 * first's pointer to it, which the C library keeps mangled with its pointer
 * guard: a wrong reading of the guard jumps to a wrong address. */
static void test_chained(void) {
  iconv_t cd = open_or_die("BIG5-HKSCS2008", "BIG5-HKSCS2008");
  static buf_t out;
  int err;
  size_t r = one_call(cd, MIXED_BIG5, sizeof MIXED_BIG5, &out, &err);
  CHECK(r == 0, "%s", strerror(err));
  same(&out, MIXED_BIG5, sizeof MIXED_BIG5, "Big5 through both steps");
  stepped(cd, MIXED_BIG5, sizeof MIXED_BIG5, 3, 5, &out, &err);
  CHECK(err == 0, "%s", strerror(err));
  same(&out, MIXED_BIG5, sizeof MIXED_BIG5, "Big5 through both steps, stepped");
  iconv_close(cd);
}

struct group {
  const char *name;
  void (*fn)(void);
};

static const struct group GROUPS[] = {
    {"one_call", test_one_call},
    {"stepped", test_stepped},
    {"flush_reset", test_flush_and_reset},
    {"interleaved", test_interleaved},
    {"threads", test_threads},
    {"illegal", test_illegal},
    {"unmappable", test_unmappable},
    {"held_stop", test_held_stop},
    {"ignore_count", test_ignore_and_count},
    {"ignore_cut_end", test_ignore_cut_end},
    {"translit_utf8", test_translit_utf8},
    {"decode_stepped", test_decode_stepped},
    {"translit_library", test_translit_library},
    {"reload", test_reload},
    {"chained", test_chained},
};

int main(int argc, char **argv) {
  int ran = 0;
  utf8_direct = argc > 2 && strcmp(argv[2], "direct") == 0;
  for (size_t i = 0; i < sizeof GROUPS / sizeof GROUPS[0]; ++i) {
    if (argc > 1 && strcmp(argv[1], GROUPS[i].name) != 0) continue;
    int before = failures;
    GROUPS[i].fn();
    printf("%s %s\n", failures == before ? "ok  " : "FAIL", GROUPS[i].name);
    ++ran;
  }
  if (ran == 0 && argc > 1) {
    fprintf(stderr, "no group named %s\n", argv[1]);
    return 2;
  }
  return failures ? 1 : 0;
}
