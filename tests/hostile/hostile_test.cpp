// Hostile input at scale: long runs of every illegal form, non-identical
// characters under every policy, hex strings that never complete and
// composite prefixes that never complete, at every small output size and
// with the input cut into small pieces; then the same through hkconv.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "generic_iconv/translit_loader.h"
#include "support/conversion.h"

namespace hk {
namespace {

constexpr size_t RUN = 512;
// 23, 24 and 25 lie around the size of one hex replacement: four bytes, each written as a
// four-character prefix and two digits, make 4 * 6 = 24 bytes.
constexpr size_t ROOMS[] = {1, 2, 3, 4, 5, 7, 8, 23, 24, 25, 64, 4096};
constexpr size_t CHUNKS[] = {0, 4, 8, 6};  // 0: all at once; 6 cuts characters

std::string repeat(const std::string &s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Spells one UCS-4BE character byte by byte, with the prefix before each byte: 0x80 with "NI--"
// gives NI--00NI--00NI--00NI--80.
std::string hex_of(const char *prefix, uint32_t v) {
  std::string r;
  const std::string b = U({v});
  const std::string h = Hex(b);
  for (size_t i = 0; i < 4; ++i) r += std::string(prefix) + h.substr(2 * i, 2);
  return r;
}

class Hostile : public ModuleTest {
 protected:
  // Every room and chunk size must give `want` (and the counts given).
  void expect_everywhere(int flags, const std::string &text, const std::string &want, size_t nonid, int eilseq,
                         const std::vector<size_t> &chunks = {std::begin(CHUNKS), std::end(CHUNKS)}) {
    for (size_t chunk : chunks)
      for (size_t room : ROOMS) {
        Conv c(m(), flags);
        ASSERT_TRUE(c.ok());
        const Converted got = Drive(m(), c.cd(), text, chunk, room);
        ASSERT_EQ(got.out.size(), want.size()) << "flags " << flags << " chunk " << chunk << " room " << room;
        // Compared inside ASSERT_TRUE so that a mismatch does not print both strings, which can
        // exceed 12,000 bytes. The size check before it gives the first clue. A failed ASSERT
        // leaves only this helper, so the calling test goes on.
        ASSERT_TRUE(got.out == want) << "flags " << flags << " chunk " << chunk << " room " << room;
        // An iconv call that fails returns an error value in place of its count, so the total is
        // compared only when no call failed.
        if (got.failed == 0) {
          ASSERT_EQ(got.nonid, nonid) << "chunk " << chunk << " room " << room;
        }
        ASSERT_EQ(got.eilseq, eilseq) << "chunk " << chunk << " room " << room;
        ASSERT_EQ(got.tail, 0u);
      }
  }
};

TEST_P(Hostile, LongRunsOfEachIllegalForm) {
  const uint32_t forms[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFE0000};
  for (uint32_t form : forms) {
    SCOPED_TRACE(form);
    std::string text = U({0x41});
    AppendU(text, form, RUN);
    AppendU(text, 0x42);
    // Without a policy every one stops a call; the caller skips it.
    expect_everywhere(0, text, "AB", 0, RUN, {0, 6});
    // Two policies at once pin their precedence: discarding wins over hex here, and "?" wins over
    // hex in the next check.
    expect_everywhere(ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX, text, "AB", 0, 0);
    expect_everywhere(ILLEGAL_REPLACE_CHARS | ILLEGAL_REPLACE_HEX, text, "A" + std::string(RUN, '?') + "B", 0, 0);
    expect_everywhere(ILLEGAL_REPLACE_HEX, text, "A" + repeat(hex_of("IL--", form), RUN) + "B", 0, 0);
  }
}

TEST_P(Hostile, CutLastCharacterIsLeftOver) {
  for (size_t k = 1; k < 4; ++k) {
    // Zero bytes are a valid start of a UCS-4BE character, so one to three of them are incomplete,
    // not illegal. Even with ILLEGAL_REPLACE_CHARS they must stay unread and add no "?".
    const std::string text = U({0x41, 0x4E00}) + std::string(k, '\0');
    for (size_t room : ROOMS) {
      Conv c(m(), ILLEGAL_REPLACE_CHARS);
      const Converted got = Drive(m(), c.cd(), text, 0, room);
      EXPECT_EQ(got.out, "A\xA4\x40");
      EXPECT_EQ(got.tail, k) << "room " << room;
    }
  }
}

TEST_P(Hostile, NonIdenticalRunsUnderEveryPolicy) {
  // 0x110000 and 0x7FFFFFFF lie beyond Unicode but within 31 bits and count as non-identical,
  // while 0x80000000 in the test of illegal forms is illegal.
  const uint32_t chars[] = {0xE01, 0x80, 0x304, 0x7FFFFFFF, 0x110000, 0x1FFFE, 0x20AC};
  std::string text, hexed, replaced;
  for (size_t i = 0; i < RUN; ++i) {
    const uint32_t v = chars[i % std::size(chars)];
    AppendU(text, v);
    hexed += hex_of("NI--", v);
  }
  // Each character adds 4 to the count, its width in UCS-4, so 512 characters give 2048 whether
  // they are replaced or discarded.
  const size_t nonid = 4 * RUN;
  expect_everywhere(0, text, std::string(RUN, '?'), nonid, 0);
  expect_everywhere(NON_ID_DISCARD | NON_ID_REPLACE_HEX, text, "", nonid, 0);
  // Hex replacement wins over transliteration, so neither "EUR" nor "k" may appear.
  expect_everywhere(NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE, text, hexed, nonid, 0);
  // The test library knows only U+0E01 and U+20AC among these; without it all are "?".
  std::string translit;
  for (size_t i = 0; i < RUN; ++i) {
    const uint32_t v = chars[i % std::size(chars)];
    translit += v == 0x20AC ? "EUR" : v == 0xE01 ? "k" : "?";
  }
  if (m().set_translit_path != nullptr) {
    m().set_translit_path(HK_TRANSLIT_FIXTURE_PATH);
    expect_everywhere(NON_ID_TRANSLITERATE, text, translit, nonid, 0);
    // The path would otherwise stay set in the module for later checks. A failed ASSERT in
    // expect_everywhere returns only from that helper, so this line is still reached.
    m().set_translit_path(nullptr);
  } else if (access(TRANSLIT_LIB_PATH, F_OK) != 0) {
    // The production build looks at the installed library's path, where a
    // machine may hold the real library.
    expect_everywhere(NON_ID_TRANSLITERATE, text, std::string(RUN, '?'), nonid, 0);
  }
}

TEST_P(Hostile, HexStringsThatNeverCompleteStayText) {
  const char *const pieces[] = {"IL--4", "NI--", "IL-", "IL--g0", "NI--4Z", "I", "N", "IL--F-"};
  for (const char *piece : pieces) {
    SCOPED_TRACE(piece);
    const std::string ascii = repeat(piece, RUN / 4);
    std::string text;
    for (unsigned char ch : ascii) AppendU(text, ch);
    expect_everywhere(ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, text, ascii, 0, 0, {0, 4, 8});
  }
}

TEST_P(Hostile, CompositePrefixesThatNeverComplete) {
  const std::string e = "\x88\x66", ee = "\x88\xA7";
  // out and eilseq are what one unit gives. Units are repeated, so the end of one meets the start
  // of the next: with {0xCA} alone, each Ê is followed by another Ê and must be written before the
  // new one is held.
  const struct {
    std::vector<uint32_t> unit;
    int flags;
    std::string out;
    int eilseq;
  } cases[] = {
      {{0xCA}, 0, e, 0},
      {{0xCA, 0xEA}, 0, e + ee, 0},
      {{0xCA, 0x41}, 0, e + "A", 0},
      {{0xEA, 0xFEFF, 0xFEFF, 0x41}, 0, ee + "A", 0},
      {{0xCA, 0x30D}, 0, e + "?", 0},
      {{0xCA, 0x0}, 0, e + std::string(1, '\0'), 0},
      {{0xCA, 0xD800}, ILLEGAL_DISCARD, e, 0},
      {{0xCA, 0xD800}, ILLEGAL_REPLACE_CHARS, e + "?", 0},
      {{0xCA, 0xD800}, 0, e, 1},
      {{0xEA, 0xE01}, NON_ID_DISCARD, ee, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "unit of " << k.unit.size() << " flags " << k.flags << " first " << k.unit[0]
                                    << " second " << (k.unit.size() > 1 ? k.unit[1] : 0));
    std::string unit;
    for (uint32_t v : k.unit) AppendU(unit, v);
    const size_t n = RUN / k.unit.size();
    // Only two cases hold a non-identical character, one in each unit: U+0E01 under discard, and
    // U+030D, which forms no composite with Ê. Both units have two characters, so n is 256 and the
    // count 1024.
    const size_t nonid = k.flags == NON_ID_DISCARD || k.unit == std::vector<uint32_t>{0xCA, 0x30D} ? 4 * n : 0;
    expect_everywhere(k.flags, repeat(unit, n), repeat(k.out, n), nonid, k.eilseq * static_cast<int>(n));
  }
}

HK_INSTANTIATE_BUILDS(Hostile, Build::Production, Build::Fast, Build::Generic);

#ifdef HKCONV_PATH

// hkconv over big files of hostile input, reading them in small pieces.
class HostileCli : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hk-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const char *f : {"/in", "/out", "/err"}) unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  int run(const std::string &options, const std::string &input, std::string *out) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(dir_ + "/in", std::ios::binary) << input;
    const std::string cmd = std::string(HKCONV_PATH) + " -f UCS-4BE --module-dir=" + HK_BUILD_MODULE_DIR + " " +
                            options + " " + dir_ + "/in >" + dir_ + "/out 2>" + dir_ + "/err";
    const int status = system(cmd.c_str());
    std::ifstream f(dir_ + "/out", std::ios::binary);
    *out = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // A run ended by a signal gives -1, which matches neither of the exit codes the test expects,
    // 0 and 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string dir_;
};

TEST_F(HostileCli, BigHostileFilesInSmallReads) {
  const Module &m = LoadModule(HK_MODULE_NAME, Build::Production);
  ASSERT_TRUE(m.error.empty()) << m.error;
  // 64K characters: runs of illegal forms, non-identical characters, broken
  // hex strings and broken composite prefixes.
  std::string text;
  for (int round = 0; round < 512; ++round) {
    AppendU(text, 0xD800, 16);
    AppendU(text, 0xFFFFFFFF, 16);
    AppendU(text, 0xE01, 16);
    AppendU(text, 0x20AC, 16);
    for (unsigned char ch : std::string("IL--4NI--IL-g")) AppendU(text, ch);
    for (uint32_t v : {0xCAu, 0x41u, 0xEAu, 0xFEFFu, 0xCAu, 0xE01u, 0x4E00u}) AppendU(text, v);
    // These 44 fill the round: 64 + 13 + 7 + 44 = 128 characters, and 512 rounds make 65,536. The
    // text also ends on an Ê that may begin a composite, so hkconv must write it at the end of the
    // file.
    AppendU(text, 0xCA, 44);
  }
  const struct {
    const char *options;
    int flags;
  } cases[] = {
      {"--illegal=discard", ILLEGAL_DISCARD},
      {"--illegal=replace --unmappable=discard", ILLEGAL_REPLACE_CHARS | NON_ID_DISCARD},
      {"--illegal=hex --unmappable=hex", ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX},
      {"--illegal=hex --restore-hex=all", ILLEGAL_REPLACE_HEX | ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX},
  };
  for (const auto &k : cases) {
    Conv c(m, k.flags);
    const std::string want = Drive(m, c.cd(), text, 0, 1 << 16).out;
    // Sizes 1 and 3 are smaller than one four-byte character, and 7 cuts characters at changing
    // places, so hkconv must carry partial characters from read to read.
    for (const char *bs : {"1", "3", "4", "7", "4096", "65536"}) {
      SCOPED_TRACE(std::string(k.options) + " --buffer-size=" + bs);
      std::string got;
      EXPECT_EQ(run(std::string(k.options) + " --buffer-size=" + bs, text, &got), 0);
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
  std::string got;
  EXPECT_EQ(run("--buffer-size=3", text, &got), 1) << "an illegal character without a policy is an error";
  // The very first character is 0xD800, so the run stops before there is anything to write.
  EXPECT_TRUE(got.empty());
}

#endif

}  // namespace
}  // namespace hk
