// The host layer: finding modules by name, checking them, forwarding calls,
// and the errno and message of every failure.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/hkiconv.h"

#include "tests/cli/text_util.h"

namespace fs = std::filesystem;

namespace {

using hkcli::hex;
using hkcli::ucs4;

// Converts all of `in` and flushes; returns the output.
std::string convert(hk_iconv_t cd, std::string in) {
  char out[256];
  char *ip = in.data(), *op = out;
  size_t il = in.size(), ol = sizeof out;
  EXPECT_NE(hk_iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << hk_iconv_strerror();
  // A call with null input writes what the conversion still holds back, such as a letter waiting
  // for a combining mark. It continues at op, so both parts end up in one string.
  EXPECT_NE(hk_iconv(cd, nullptr, nullptr, &op, &ol), size_t(-1)) << hk_iconv_strerror();
  return std::string(out, size_t(op - out));
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/hk-host-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(HostNames, UsualSpellingsOpenTheModule) {
  // Pairs are in the order of hk_iconv_open, target first. Case and punctuation do not matter,
  // BIG5-HKSCS without a year means the 2008 set, and UCS-4 means UCS-4BE.
  const char *pairs[][2] = {
      {"BIG5-HKSCS2008", "UCS-4BE"}, {"big5-hkscs:2008", "ucs-4be"},   {"BIG5HKSCS2008", "UCS4BE"},
      {"Big5_HKSCS_2008", "UCS-4"},  {"BIG5-HKSCS", "ISO-10646-UCS4"}, {"big5hkscs", "ucs4"},
  };
  for (auto &p : pairs) {
    SCOPED_TRACE(std::string(p[1]) + " -> " + p[0]);
    hk_iconv_t cd = hk_iconv_open(p[0], p[1]);
    ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
    EXPECT_TRUE(std::string(hk_iconv_module_path(cd)).ends_with("/UCS-4BE@BIG5-HKSCS2008.so"));
    EXPECT_EQ(hex(convert(cd, ucs4({0x41, 0x4E00}))), "41 a4 40");
    EXPECT_EQ(hk_iconv_close(cd), 0);
  }
}

TEST(HostNames, FileNamesInOtherSpellingsAreFound) {
  hk_iconv_t cd = hk_iconv_open_ex("fake_b", "Fake:A", 0, HK_FAKE_MODULE_DIR);
  ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
  EXPECT_EQ(std::string(hk_iconv_module_path(cd)), HK_FAKE_MODULE_DIR "/FAKE-A@FAKE-B.so");
  EXPECT_EQ(convert(cd, "copy"), "copy");
  hk_iconv_close(cd);
}

TEST(HostNames, EveryPairOpensAndConvertsBothWays) {
  struct Case {
    const char *to, *from;
    std::string in, out;  // out as hex
  } cases[] = {
      {"BIG5-HKSCS2008", "UCS-4BE", ucs4({0x41, 0x4E00, 0xEA}), "41 a4 40 88 a7"},
      {"big5-hkscs", "utf8", "A\xE4\xB8\x80\xC3\xAA", "41 a4 40 88 a7"},
      {"UTF-8", "BIG5-HKSCS2008", "A\xA4\x40\x88\xA7", "41 e4 b8 80 c3 aa"},
      {"UCS-4BE", "BIG5HKSCS", "A\xA4\x40", "00 00 00 41 00 00 4e 00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    hk_iconv_t cd = hk_iconv_open(c.to, c.from);
    ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
    // In the first two cases U+00EA comes last and is held until the flush inside convert; without
    // it the closing 88 a7 would be missing.
    EXPECT_EQ(hex(convert(cd, c.in)), c.out);
    hk_iconv_close(cd);
  }
  std::vector<std::string> listed;
  hk_iconv_list(
      nullptr,
      [](const char *from, const char *to, const char *, void *ctx) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(from) + "@" + to);
        return 0;
      },
      &listed);
  for (const char *pair :
       {"BIG5-HKSCS2008@UCS-4BE", "BIG5-HKSCS2008@UTF-8", "UCS-4BE@BIG5-HKSCS2008", "UTF-8@BIG5-HKSCS2008"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), pair), listed.end()) << pair;
}

TEST(HostNames, PairWithoutModuleIsEinvalNamingTheFile) {
  errno = 0;
  EXPECT_EQ(hk_iconv_open("BIG5-HKSCS2008", "UTF-16"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  std::string msg = hk_iconv_strerror();
  EXPECT_NE(msg.find("UTF-16@BIG5-HKSCS2008.so"), std::string::npos) << msg;
  EXPECT_NE(msg.find(HK_BUILD_MODULE_DIR), std::string::npos) << msg;
  // The reverse direction is not served either.
  EXPECT_EQ(hk_iconv_open("UTF-16", "BIG5-HKSCS2008"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(HostNames, NamesThatAreNoEncodingAreEinval) {
  // The name becomes part of a file name: a slash could lead out of the module directory, and @ is
  // the separator between source and target. Each name is tried in both positions, as source and
  // as target.
  const char *bad[] = {"", "../UCS-4BE", "a/b", "A@B", "tab\there"};
  for (const char *name : bad) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(hk_iconv_open("BIG5-HKSCS2008", name), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(hk_iconv_open(name, "UCS-4BE"), nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(hk_iconv_open(nullptr, "UCS-4BE"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(std::string(hk_iconv_strerror()).find("(null)"), std::string::npos);
}

TEST(HostModuleDir, ExplicitDirectoryIsTheOnlyOneSearched) {
  TempDir empty;
  // The default places do hold this module, as the tests above rely on, so the failure shows that
  // they are not tried after an explicit directory.
  EXPECT_EQ(hk_iconv_open_ex("BIG5-HKSCS2008", "UCS-4BE", 0, empty.path.c_str()), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(std::string(hk_iconv_strerror()).find(empty.path.string()), std::string::npos);
  hk_iconv_t cd = hk_iconv_open_ex("BIG5-HKSCS2008", "UCS-4BE", 0, HK_BUILD_MODULE_DIR);
  ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
  hk_iconv_close(cd);
}

TEST(HostModuleDir, EnvironmentVariableReplacesTheDefaults) {
  TempDir empty;
  // The variable belongs to the whole process and would divert the default opens of later tests,
  // so it has to be unset before the test ends.
  setenv(HK_ICONV_MODULE_DIR_ENV, empty.path.c_str(), 1);
  EXPECT_EQ(hk_iconv_open("BIG5-HKSCS2008", "UCS-4BE"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(std::string(hk_iconv_strerror()).find(empty.path.string()), std::string::npos);
  // The second value takes effect at the next open, so the variable cannot be a value kept from
  // its first use.
  setenv(HK_ICONV_MODULE_DIR_ENV, HK_FAKE_MODULE_DIR, 1);
  hk_iconv_t cd = hk_iconv_open("FAKE-B", "FAKE-A");
  // EXPECT and not ASSERT: an ASSERT would return here and leave the variable set. Closing a null
  // handle then just returns -1.
  EXPECT_NE(cd, nullptr) << hk_iconv_strerror();
  hk_iconv_close(cd);
  unsetenv(HK_ICONV_MODULE_DIR_ENV);
  cd = hk_iconv_open("BIG5-HKSCS2008", "UCS-4BE");
  ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
  hk_iconv_close(cd);
}

TEST(HostModuleCheck, UnusableModulesAreElibbadNamingFileAndSymbol) {
  TempDir dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is opened as a module.
  std::ofstream(dir.path / "JUNK-A@JUNK-B.so") << "not a shared object\n";
  struct Case {
    const char *from, *to, *dir;
    std::string file;
    const char *detail;
  } cases[] = {
      {"NOSTR-A", "NOSTR-B", HK_FAKE_MODULE_DIR, "NOSTR-A@NOSTR-B.so", "missing symbol _icv_iconvstr"},
      {"OLD-A", "OLD-B", HK_FAKE_MODULE_DIR, "OLD-A@OLD-B.so", "_lib_version is 2, expected 1"},
      {"JUNK-A", "JUNK-B", dir.path.c_str(), "JUNK-A@JUNK-B.so", "cannot load"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    errno = 0;
    EXPECT_EQ(hk_iconv_open_ex(c.to, c.from, 0, c.dir), nullptr);
    // EINVAL is the answer when no module file is found; ELIBBAD says that there is one but it
    // cannot be used. The message adds the file and the reason.
    EXPECT_EQ(errno, ELIBBAD);
    std::string msg = hk_iconv_strerror();
    EXPECT_NE(msg.find(c.file), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.detail), std::string::npos) << msg;
    // A failed load is not cached: the same answer comes again.
    EXPECT_EQ(hk_iconv_open_ex(c.to, c.from, 0, c.dir), nullptr);
    EXPECT_EQ(errno, ELIBBAD);
  }
}

TEST(HostModuleCheck, FailedModuleOpenKeepsTheModulesErrno) {
  errno = 0;
  EXPECT_EQ(hk_iconv_open_ex("FAIL-B", "FAIL-A", 0, HK_FAKE_MODULE_DIR), nullptr);
  // Here the module loads and has its symbols, but its own open function fails. Its errno comes
  // through unchanged instead of being turned into ELIBBAD.
  EXPECT_EQ(errno, ENOMEM);
  std::string msg = hk_iconv_strerror();
  EXPECT_NE(msg.find("FAIL-A@FAIL-B.so: _icv_open_attr failed"), std::string::npos) << msg;
}

TEST(HostCalls, FlagsReachTheModuleAndControlRequestsPassThrough) {
  hk_iconv_t cd = hk_iconv_open_ex("BIG5-HKSCS2008", "UCS-4BE", NON_ID_TRANSLITERATE, nullptr);
  ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
  int v = 0;
  EXPECT_EQ(hk_iconvctl(cd, CTL_GET_FLAGS, &v), 0);
  EXPECT_EQ(v, NON_ID_TRANSLITERATE);
  v = NON_ID_DISCARD;
  EXPECT_EQ(hk_iconvctl(cd, CTL_SET_FLAGS, &v), 0);
  EXPECT_EQ(hk_iconvctl(cd, CTL_GET_DISCARD, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(convert(cd, ucs4({0x41, 0x20AC, 0x42})), "AB");
  errno = 0;
  // A request number the module does not serve comes back as ENOTSUP, and the message names the
  // module's entry point. A known request with a null argument is EINVAL instead.
  EXPECT_EQ(hk_iconvctl(cd, 8, &v), -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_NE(std::string(hk_iconv_strerror()).find("_icv_iconvctl"), std::string::npos);
  EXPECT_EQ(hk_iconvctl(cd, CTL_GET_FLAGS, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  hk_iconv_close(cd);
}

TEST(HostCalls, ConversionErrorsKeepErrnoAndPosition) {
  hk_iconv_t cd = hk_iconv_open("BIG5-HKSCS2008", "UCS-4BE");
  ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
  // U+D800 is a surrogate and no valid character in UCS-4. The call converts the A before it and
  // stops in front of the bad one: 4 input bytes are left and 1 output byte is written.
  std::string in = ucs4({0x41, 0xD800});
  char out[16];
  char *ip = in.data(), *op = out;
  size_t il = in.size(), ol = sizeof out;
  EXPECT_EQ(hk_iconv(cd, &ip, &il, &op, &ol), size_t(-1));
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(il, 4u);
  EXPECT_EQ(op - out, 1);
  std::string msg = hk_iconv_strerror();
  EXPECT_NE(msg.find("UCS-4BE@BIG5-HKSCS2008.so: _icv_iconv: "), std::string::npos) << msg;
  EXPECT_NE(msg.find(strerror(EILSEQ)), std::string::npos) << msg;
  // A trailing U+00EA waits for a possible combining mark; the flush writes it.
  in = ucs4({0xEA});
  ip = in.data();
  il = in.size();
  op = out;
  ol = sizeof out;
  // All input is taken and nothing written, yet the call succeeds; a caller that never flushes
  // would lose the letter. The same handle is used on after the error above, without a reset.
  EXPECT_EQ(hk_iconv(cd, &ip, &il, &op, &ol), 0u);
  EXPECT_EQ(op - out, 0);
  EXPECT_EQ(hk_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
  EXPECT_EQ(hex(std::string(out, size_t(op - out))), "88 a7");
  hk_iconv_close(cd);
}

TEST(HostCalls, NullHandleIsEbadf) {
  char *p = nullptr;
  size_t n = 0;
  int v;
  errno = 0;
  EXPECT_EQ(hk_iconv(nullptr, &p, &n, &p, &n), size_t(-1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(hk_iconvctl(nullptr, CTL_GET_FLAGS, &v), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(hk_iconv_close(nullptr), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(hk_iconv_module_path(nullptr), nullptr);
  EXPECT_EQ(errno, EBADF);
}

TEST(HostCalls, OneShotConversion) {
  // Twelve bytes: A, a zero character and B. Without a flag the conversion ends in front of the
  // zero, so 8 bytes stay unread. With ICONVSTR_SKIP_NUL it goes on past it, and the zero is not
  // written either.
  std::string in = ucs4({0x41, 0, 0x42});
  char out[8];
  size_t il = in.size(), ol = sizeof out;
  EXPECT_EQ(hk_iconvstr("BIG5-HKSCS2008", "UCS-4BE", in.data(), &il, out, &ol, 0, nullptr), 0u);
  EXPECT_EQ(il, 8u);
  EXPECT_EQ(std::string(out, sizeof out - ol), "A");
  // The call changes both counts, from what was offered to what is left, so they are set again
  // before the next one.
  il = in.size();
  ol = sizeof out;
  EXPECT_EQ(hk_iconvstr("BIG5-HKSCS2008", "UCS-4BE", in.data(), &il, out, &ol, ICONVSTR_SKIP_NUL, nullptr), 0u);
  EXPECT_EQ(std::string(out, sizeof out - ol), "AB");
  errno = 0;
  EXPECT_EQ(hk_iconvstr("BIG5-HKSCS2008", "KOI8-R", in.data(), &il, out, &ol, 0, nullptr), size_t(-1));
  EXPECT_EQ(errno, EINVAL);
}

TEST(HostList, ListsEachPairOnce) {
  std::vector<std::string> seen;
  auto collect = [](const char *from, const char *to, const char *path, void *ctx) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(from) + ">" + to + " " + path);
    return 0;
  };
  // The result is the number of pairs. FAIL-A is among them although opening it fails, so a pair
  // is listed without having to open.
  EXPECT_EQ(hk_iconv_list(HK_FAKE_MODULE_DIR, collect, &seen), 4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "FAIL-A>FAIL-B " HK_FAKE_MODULE_DIR "/FAIL-A@FAIL-B.so");
  seen.clear();
  EXPECT_GE(hk_iconv_list(nullptr, collect, &seen), 1);
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const std::string &s) { return s.starts_with("UCS-4BE>BIG5-HKSCS2008 "); }),
            seen.end());
  // A nonzero answer from the callback ends the listing: 1 comes back here where the full run gave
  // 4.
  auto stop = [](const char *, const char *, const char *, void *) { return 1; };
  EXPECT_EQ(hk_iconv_list(HK_FAKE_MODULE_DIR, stop, nullptr), 1);
  errno = 0;
  EXPECT_EQ(hk_iconv_list("/nonexistent-module-dir", collect, &seen), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(std::string(hk_iconv_strerror()).find("/nonexistent-module-dir"), std::string::npos);
}

TEST(HostThreads, ParallelOpensShareOneLoadAndKeepTheirOwnErrors) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 100; ++i) {
        hk_iconv_t cd = hk_iconv_open("BIG5-HKSCS2008", "UCS-4BE");
        if (!cd || convert(cd, ucs4({0x4E00})) != "\xA4\x40") ++failures;
        if (cd) hk_iconv_close(cd);
        // Each thread's message is its own.
        std::string name = "NOPE" + std::to_string(t);
        // Fails on purpose with a name only this thread uses. If the message were shared, thread 3
        // could read NOPE5@ where it expects NOPE3@.
        hk_iconv_open("BIG5-HKSCS2008", name.c_str());
        if (std::string(hk_iconv_strerror()).find(name + "@") == std::string::npos) ++failures;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

namespace {

// Asks for a report and checks the result code. A want of -1 is for modules that do not report;
// the struct is returned even then, since the host fills in what it knows.
hk_iconv_report_t report_of(hk_iconv_t cd, int which, int want = 0) {
  hk_iconv_report_t r{};
  // The size must be set before the call: it tells the host how much of the struct the caller has.
  r.size = sizeof r;
  EXPECT_EQ(hk_iconv_report(cd, which, &r), want) << hk_iconv_strerror();
  return r;
}

}  // namespace

// Through the host, a module's report and description; the names are the
// canonical ones whatever spelling opened the module or named its file.
TEST(HostReport, ModuleReportsAndDescribesUnderAnySpelling) {
  TempDir dir;
  fs::copy_file(HK_BUILD_MODULE_DIR "/UTF-8@BIG5-HKSCS2008.so", dir.path / "utf-8@big5-hkscs2008.so");
  for (const char *module_dir : {static_cast<const char *>(nullptr), dir.path.c_str()}) {
    SCOPED_TRACE(module_dir ? module_dir : "default");
    hk_iconv_t cd = hk_iconv_open_ex("big5-hkscs", "utf8", ILLEGAL_REPLACE_CHARS, module_dir);
    ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
    // "a", U+00A0 (no code), "b", an illegal byte, "c".
    EXPECT_EQ(convert(cd,
                      "a\xC2\xA0"
                      "b\xFF"
                      "c"),
              "a?b?c");
    const hk_iconv_report_t s = report_of(cd, HK_ICONV_CTL_REPORT_STREAM);
    EXPECT_EQ(s.complete, 1u);
    // By input offset the text is a at 0, C2 A0 at 1 and 2, b at 3, FF at 4 and c at 5. That gives
    // 6 bytes in, the missing code at 1 and the illegal byte at 4. The illegal byte is replaced in
    // the output but not counted as a character, hence 4 characters and 5 bytes out.
    EXPECT_EQ(s.in_bytes, 6u);
    EXPECT_EQ(s.out_bytes, 5u);
    EXPECT_EQ(s.chars, 4u);
    EXPECT_EQ(s.lacking, 1u);
    EXPECT_EQ(s.lacking_replaced, 1u);
    EXPECT_EQ(s.first_lacking.code_point, 0xA0u);
    EXPECT_EQ(s.first_lacking.in_offset, 1u);
    EXPECT_EQ(s.first_lacking.out_offset, 1u);
    EXPECT_EQ(s.illegal_replaced, 1u);
    EXPECT_EQ(s.first_illegal.in_offset, 4u);
    EXPECT_EQ(s.first_illegal.len, 1u);
    EXPECT_EQ(s.first_illegal.bytes[0], 0xFF);
    EXPECT_EQ(report_of(cd, HK_ICONV_CTL_REPORT_CALL).in_bytes, 0u) << "the last call was the flush";
    hk_iconv_description_t d{};
    d.size = sizeof d;
    ASSERT_EQ(hk_iconv_describe(cd, &d), 0) << hk_iconv_strerror();
    EXPECT_STREQ(d.from, "UTF-8");
    EXPECT_STREQ(d.to, "BIG5-HKSCS2008");
    EXPECT_EQ(d.from_unit, 1u);
    EXPECT_EQ(d.encodes, 1u);
    EXPECT_STRNE(d.translit_path, "");
    EXPECT_NE(d.translit, HK_ICONV_TRANSLIT_UNKNOWN);
    hk_iconv_close(cd);
  }
}

// A module that does not answer: ENOTSUP with a message, and what the host
// saw itself.
TEST(HostReport, ForeignModuleIsNotAvailableAndTheHostSaysWhatItCan) {
  hk_iconv_t cd = hk_iconv_open_ex("fake-b", "fake-a", 0, HK_FAKE_MODULE_DIR);
  ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
  std::string in = "abcdef";
  char out[4];
  char *ip = in.data(), *op = out;
  size_t il = in.size(), ol = sizeof out;
  EXPECT_EQ(hk_iconv(cd, &ip, &il, &op, &ol), size_t(-1));
  EXPECT_EQ(errno, E2BIG);
  errno = 0;
  hk_iconv_report_t c = report_of(cd, HK_ICONV_CTL_REPORT_CALL, -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_NE(std::string(hk_iconv_strerror()).find("FAKE-A@FAKE-B.so: the module does not report"), std::string::npos)
      << hk_iconv_strerror();
  EXPECT_EQ(c.complete, 0u);
  EXPECT_EQ(c.in_bytes, 4u);
  EXPECT_EQ(c.out_bytes, 4u);
  EXPECT_EQ(c.stop_errno, E2BIG);
  op = out;
  ol = sizeof out;
  // Input pointer and count carry on from the first call and only the output is reset, so the
  // remaining two bytes bring the stream to six.
  EXPECT_EQ(hk_iconv(cd, &ip, &il, &op, &ol), 0u);
  hk_iconv_report_t s = report_of(cd, HK_ICONV_CTL_REPORT_STREAM, -1);
  EXPECT_EQ(s.in_bytes, 6u);
  EXPECT_EQ(s.stop_errno, 0);
  // After a reset the next call with input starts a new stream.
  hk_iconv(cd, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(report_of(cd, HK_ICONV_CTL_REPORT_STREAM, -1).in_bytes, 6u);
  ip = in.data();
  il = 1;
  op = out;
  ol = sizeof out;
  hk_iconv(cd, &ip, &il, &op, &ol);
  EXPECT_EQ(report_of(cd, HK_ICONV_CTL_REPORT_STREAM, -1).in_bytes, 1u);

  hk_iconv_description_t d{};
  d.size = sizeof d;
  errno = 0;
  EXPECT_EQ(hk_iconv_describe(cd, &d), -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_NE(std::string(hk_iconv_strerror()).find("does not describe"), std::string::npos);
  EXPECT_EQ(d.complete, 0u);
  EXPECT_STREQ(d.from, "FAKE-A");
  EXPECT_STREQ(d.to, "FAKE-B");
  EXPECT_EQ(d.from_unit, 0u);
  EXPECT_EQ(d.translit, HK_ICONV_TRANSLIT_UNKNOWN);
  EXPECT_STREQ(d.translit_path, "");
  hk_iconv_close(cd);
}

namespace {

// The same conversion opened twice, on the real module and on one that does
// not report; each call goes to both and their figures are compared.
struct SideBySide {
  hk_iconv_t real, silent;
  size_t room;
  std::string out[2];
  size_t calls = 0, failed = 0;  // failed: calls that failed after converting a character without a code
  uint64_t nonid = 0;

  SideBySide(int flags, size_t room_)
      : real(hk_iconv_open_ex("BIG5-HKSCS2008", "UTF-8", flags, HK_BUILD_MODULE_DIR)),
        silent(hk_iconv_open_ex("BIG5-HKSCS2008", "UTF-8", flags, HK_FAKE_SILENT_DIR)),
        room(room_) {}
  ~SideBySide() {
    hk_iconv_close(real);
    hk_iconv_close(silent);
  }
  bool ok() const { return real != nullptr && silent != nullptr; }

  void set_flags(int f) {
    EXPECT_EQ(hk_iconvctl(real, CTL_SET_FLAGS, &f), 0);
    EXPECT_EQ(hk_iconvctl(silent, CTL_SET_FLAGS, &f), 0);
  }

  // One call on both with `buf` (a flush with null), which loses what was consumed; returns its errno.
  int call(std::string *buf) {
    size_t left = 0;
    int err[2];
    for (int k = 0; k < 2; ++k) {
      // Each side works on its own copy of the input and its own output, so both are given the
      // same call.
      std::string in = buf != nullptr ? *buf : "", o(room, '\0');
      char *ip = in.data(), *op = o.data();
      size_t il = in.size(), ol = o.size();
      const size_t r = hk_iconv(k == 0 ? real : silent, buf != nullptr ? &ip : nullptr, &il, &op, &ol);
      err[k] = r == size_t(-1) ? errno : 0;
      out[k] += o.substr(0, room - ol);
      left = il;
    }
    EXPECT_EQ(err[0], err[1]);
    const hk_iconv_report_t a = report_of(real, HK_ICONV_CTL_REPORT_CALL);
    const hk_iconv_report_t b = report_of(silent, HK_ICONV_CTL_REPORT_CALL, -1);
    EXPECT_EQ(b.complete, 0u);
    EXPECT_EQ(b.in_bytes, a.in_bytes);
    EXPECT_EQ(b.out_bytes, a.out_bytes);
    EXPECT_EQ(b.stop_errno, a.stop_errno);
    EXPECT_EQ(b.nonid_bytes, a.nonid_bytes) << "call " << calls;
    ++calls;
    failed += err[0] != 0 && a.nonid_bytes != 0;
    nonid += a.nonid_bytes;
    // Only the unread tail stays for the next call: with 10 bytes and 3 left, the first 7 go. The
    // count comes from the silent side and fits both because in_bytes is compared above.
    if (buf != nullptr) buf->erase(0, buf->size() - left);
    return err[0];
  }
};

}  // namespace

// A module that does not report (the real UTF-8 module behind one that
// answers no private request) gets figures from the host that hold in every
// call, the calls that fail included: the same as the module's own report
// says, however the text is cut, whatever room the output has, and across a
// change of flags.
TEST(HostReport, ForeignModuleFiguresHoldInFailedCallsToo) {
  // Nineteen bytes mixing plain letters, two Chinese characters, characters without a code, and
  // U+00CA once alone and once before U+0304, so the module has to hold it until it sees what
  // follows.
  const std::string unit =
      "a\xE9\xA6\x99\xE6\xB8\xAF\xC2\xA0\xC3\x8A\xE2\x82\xAC\xC3\x8A\xCC\x84"
      "x";
  std::string text;
  for (int i = 0; i < 40; ++i) text += unit;
  text += "\xFF\xC3\x8A";  // illegal input, then a letter held at the end
  struct Way {
    int flags;
    // Bytes fed per step and output room per call. Small cuts split multi-byte sequences and small
    // rooms stop calls midway, so the calls end in different errors.
    size_t cut, room;
  } ways[] = {{ILLEGAL_DISCARD, 7, 5},
              {ILLEGAL_DISCARD, 3, 64},
              {ILLEGAL_REPLACE_CHARS, 16, 3},
              {0, 5, 7},
              {ILLEGAL_DISCARD | NON_ID_REPLACE_HEX, 11, 13}};
  for (const Way &w : ways) {
    SCOPED_TRACE(std::to_string(w.flags) + " cut " + std::to_string(w.cut) + " room " + std::to_string(w.room));
    SideBySide both(w.flags, w.room);
    ASSERT_TRUE(both.ok()) << hk_iconv_strerror();
    std::string buf;
    // Goes on after the last piece is fed until the buffer is empty, as E2BIG may leave input
    // unread. fed is capped at the text's size because substr throws for a start past the end.
    for (size_t fed = 0; fed < text.size() || !buf.empty();) {
      buf += text.substr(fed, w.cut);
      fed = std::min(text.size(), fed + w.cut);
      // Halfway, the flags change: both conversions follow.
      if (fed > text.size() / 2 && fed - w.cut <= text.size() / 2) both.set_flags(w.flags ^ NON_ID_DISCARD);
      const int err = both.call(&buf);
      // An illegal byte left at the front would stop each further call, and an incomplete sequence
      // with no input to come can never be completed; both would loop forever. An earlier EINVAL
      // just means that the next piece brings the rest.
      if (err == EILSEQ || (err == EINVAL && fed == text.size())) break;
    }
    // Held output may not fit into one small call, so the flush is repeated while it reports
    // E2BIG, at most 8 times.
    for (int i = 0; i < 8 && both.call(nullptr) == E2BIG; ++i) {
    }
    EXPECT_EQ(hex(both.out[1]), hex(both.out[0]));
    // Guards the test itself: without such a call the comparisons would pass and show nothing
    // about the hard case.
    EXPECT_GT(both.failed, 0u) << "no failed call converted a character without a code";
    const hk_iconv_report_t a = report_of(both.real, HK_ICONV_CTL_REPORT_STREAM);
    const hk_iconv_report_t b = report_of(both.silent, HK_ICONV_CTL_REPORT_STREAM, -1);
    EXPECT_EQ(b.nonid_bytes, a.nonid_bytes);
    EXPECT_EQ(b.nonid_bytes, both.nonid);
    EXPECT_EQ(b.in_bytes, a.in_bytes);
    EXPECT_EQ(b.out_bytes, a.out_bytes);
  }
}

TEST(HostReport, BadArgumentsAreEinvalOrEbadf) {
  hk_iconv_t cd = hk_iconv_open("BIG5-HKSCS2008", "UCS-4BE");
  ASSERT_NE(cd, nullptr) << hk_iconv_strerror();
  hk_iconv_report_t r{};
  r.size = sizeof r;
  struct Case {
    hk_iconv_t cd;
    int which;
    uint32_t size;
    int err;
  };
  // One wrong thing at a time: no handle, two requests that are no report, and a size one byte
  // short of version 1.
  for (const Case &c : {Case{nullptr, HK_ICONV_CTL_REPORT_CALL, sizeof r, EBADF},
                        Case{cd, HK_ICONV_CTL_DESCRIBE, sizeof r, EINVAL}, Case{cd, CTL_GET_FLAGS, sizeof r, EINVAL},
                        Case{cd, HK_ICONV_CTL_REPORT_CALL, uint32_t(HK_ICONV_REPORT_V1_SIZE - 1), EINVAL}}) {
    r.size = c.size;
    errno = 0;
    EXPECT_EQ(hk_iconv_report(c.cd, c.which, &r), -1);
    EXPECT_EQ(errno, c.err);
  }
  // A caller built against version 1 gets that part, and nothing past it.
  r = hk_iconv_report_t{};
  r.size = HK_ICONV_REPORT_V1_SIZE;
  // web lies behind the version 1 part, so the 7 acts as a marker that must still be there after
  // the call.
  r.web = 7;
  EXPECT_EQ(hk_iconv_report(cd, HK_ICONV_CTL_REPORT_CALL, &r), 0) << hk_iconv_strerror();
  EXPECT_EQ(r.size, HK_ICONV_REPORT_V1_SIZE);
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.web, 7u);
  hk_iconv_description_t d{};
  // One byte short of the struct is refused here, where the report accepts its version 1 size.
  // With a null handle as well, EBADF comes first.
  d.size = sizeof d - 1;
  EXPECT_EQ(hk_iconv_describe(cd, &d), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(hk_iconv_describe(nullptr, &d), -1);
  EXPECT_EQ(errno, EBADF);
  hk_iconv_close(cd);
}
