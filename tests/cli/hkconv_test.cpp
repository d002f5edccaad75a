// hkconv's conversions and its policies, run as a user runs it.
#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

// Each case runs UCS-4BE input through one set of options and compares the exact output. The last
// option on a subject wins: --illegal=hex followed by --illegal=discard gives "AB". -c stands for
// discarding both illegal and unmappable characters, and a later --unmappable=hex overrides its
// half.
TEST_F(Hkconv, PolicyOptionsMapOntoTheModulesBehaviour) {
  // A surrogate is illegal UCS-4; U+20AC has no Big5-HKSCS-2008 code.
  const std::string illegal = ucs4({0x41, 0xD800, 0x42});
  // The hex policies write one mark for each input byte, not for each character: U+20AC is 00 00
  // 20 AC in UCS-4BE and comes out as NI--00NI--00NI--20NI--AC.
  const std::string unmappable = ucs4({0x41, 0x20AC, 0x42});
  // This text already contains marks. Without --restore-hex they pass through as plain letters;
  // with it NI--E4 becomes the byte E4 (non-identical) and IL--C3 the byte C3 (illegal), each only
  // when its own kind is asked for.
  const std::string hexes = ascii_ucs4("xNI--E4yIL--C3z");
  struct Case {
    std::vector<std::string> args;
    // A reference to one of the three strings above, so these must live as long as the table.
    const std::string &input;
    std::string output;
  } cases[] = {
      {{"--illegal=discard"}, illegal, "AB"},
      {{"--illegal=replace"}, illegal, "A?B"},
      {{"--illegal=hex"}, illegal, "AIL--00IL--00IL--D8IL--00B"},
      {{"--illegal=hex", "--illegal=discard"}, illegal, "AB"},
      {{"-c"}, illegal, "AB"},
      {{"-c"}, unmappable, "AB"},
      {{"-c", "--unmappable=hex"}, unmappable, "ANI--00NI--00NI--20NI--ACB"},
      {{}, unmappable, "A?B"},
      {{"--unmappable=replace"}, unmappable, "A?B"},
      {{"--unmappable=discard"}, unmappable, "AB"},
      {{"--unmappable=hex"}, unmappable, "ANI--00NI--00NI--20NI--ACB"},
      {{}, hexes, "xNI--E4yIL--C3z"},
      {{"--restore-hex=non-identical"}, hexes, "x\xE4yIL--C3z"},
      {{"--restore-hex=illegal"}, hexes, "xNI--E4y\xC3z"},
      {{"--restore-hex=illegal,non-identical"}, hexes, "x\xE4y\xC3z"},
      {{"--restore-hex=all"}, hexes, "x\xE4y\xC3z"},
  };
  for (const Case &c : cases) {
    std::string label;
    for (auto &a : c.args) label += a + " ";
    SCOPED_TRACE(label + hex(c.input));
    // The common options go first so that those of the case come after them. -s is needed for the
    // check that standard error is empty: replaced characters would otherwise bring a summary
    // there.
    std::vector<std::string> args = {"-f", "UCS-4BE", "-s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
    EXPECT_EQ(r.err, "");
  }
}

// Covers the host without the library, where the policy falls back to "?" and says so. Losing
// characters this way is no failure, so the status stays 0.
TEST_F(Hkconv, TransliterateWithoutTheLibraryFallsBackToReplacement) {
  // With the library present U+20AC could come out as something other than "?", so the
  // expectations below would not hold.
  if (fs::exists("/usr/lib/iconv/64/glyphfold.so.1")) GTEST_SKIP() << "a transliteration library is installed";
  // No -s here, since the warning and the summary are what is being checked. "A" fills bytes 0 to
  // 3, which puts U+20AC at byte offset 4.
  Result r = run({"-f", "UCS-4BE", "--unmappable=transliterate"}, ucs4({0x41, 0x20AC}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "A?");
  // Said once, before the summary; -s silences it, as iconv(1)'s warnings.
  EXPECT_EQ(r.err.rfind("hkconv: transliteration library /usr/lib/iconv/64/glyphfold.so.1 not installed; "
                        "unmappable characters become ?\n",
                        0),
            0u)
      << r.err;
  // Then the summary, with all of them as "?".
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
            "hkconv: 1 character with no code in BIG5-HKSCS2008 became \"?\"; the first, U+20AC, at byte offset 4 of "
            "standard input\n");
  // The //TRANSLIT suffix on the output name asks for the same policy as the option, and -s
  // silences both the warning and the summary.
  r = run({"-f", "UCS-4BE", "-t", "BIG5-HKSCS2008//TRANSLIT", "-s"}, ucs4({0x41, 0x20AC}));
  EXPECT_EQ(r.out, "A?");
  EXPECT_EQ(r.err, "");
}

// Runs the same kind of text through the different input encodings. The inputs end in U+00EA or
// contain it, which the module holds back in case a combining mark follows.
TEST_F(Hkconv, Utf8InputAndTheFlushOfATrailingECircumflex) {
  for (const char *from : {"UTF-8", "utf8"}) {
    Result r = run({"-f", from}, mixed_utf8);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), mixed_big5);
  }
  // Two UTF-16LE units, 41 00 and 00 4E. The explicit length 4 is needed because the text contains
  // zero bytes, at which a plain C string would end.
  Result r = run({"-f", "UTF-16LE"}, std::string("A\0\x00\x4E", 4));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), "41 a4 40");
  // Straight UCS-4BE, on standard input and as a file.
  const std::string ea = ucs4({0x41, 0xEA});
  // The bytes 88 a7 appear only if hkconv flushes the module at the end of the input; without the
  // flush the output would be just 41.
  r = run({"-f", "UCS-4BE"}, ea);
  EXPECT_EQ(hex(r.out), "41 88 a7");
  r = run({"-f", "UCS-4BE", file("ea.ucs", ea).string()});
  EXPECT_EQ(hex(r.out), "41 88 a7");
}

// Output must not depend on how the input is cut into reads. Small buffers force the cuts, and the
// results are compared with fixed bytes, not with another run.
TEST_F(Hkconv, CharactersSplitByReadsConvertWhole) {
  // Every buffer size cuts some character of the input somewhere.
  const std::string ucs = ucs4({0x41, 0x4E00, 0xCA, 0x304, 0x20AC, 0x282E2, 0xEA});
  // Seven characters become six codes: 41, a4 40, then 88 62 for U+00CA and U+0304 together, 3f
  // for the unmappable U+20AC, 9d f2, and 88 a7 from the flush. The pair can also be split between
  // reads, so the held character must survive until the next one.
  const std::string expect_ucs = "41 a4 40 88 62 3f 9d f2 88 a7";
  // None of these sizes is a multiple of 4, so reads end inside UCS-4 characters; 1 and 2 also cut
  // the three-byte UTF-8 ones.
  for (const char *size : {"1", "2", "3", "5", "7", "13"}) {
    SCOPED_TRACE(size);
    Result r = run({"--buffer-size", size, "-f", "UTF-8"}, mixed_utf8);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), mixed_big5);
    r = run({"--buffer-size", size, "-f", "UCS-4BE"}, ucs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), expect_ucs);
  }
  // An input larger than the default buffer, with a character on each
  // 64 KiB boundary of the UTF-8 text.
  std::string big, expect;
  // The extra "a" shifts the alignment. It first comes after 21 bytes and then after every two
  // characters, a pattern of 3 + 3 + 1 = 7 bytes. As 65536 is 2 more than a multiple of 7, the
  // first 64 KiB boundary falls just after the first byte of a character.
  while (big.size() < 300000) {
    big += "\xE4\xB8\x80";  // 一
    expect += "\xA4\x40";
    if (big.size() % 7 == 0) {
      big += 'a';
      expect += 'a';
    }
  }
  Result r = run({"-f", "UTF-8", file("big.txt", big).string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // A plain comparison with the size as message, so that a failure does not print hundreds of
  // kilobytes.
  EXPECT_TRUE(r.out == expect) << "output differs, " << r.out.size() << " bytes";
}

// Converts two files separately and then in one run, and expects the joined run to equal the two
// outputs put together.
TEST_F(Hkconv, EachFileIsFlushedOnItsOwn) {
  // U+00CA at the end of one file does not compose with U+0304 at the start
  // of the next.
  fs::path a = file("a.ucs", ucs4({0xCA})), b = file("b.ucs", ucs4({0x304}));
  std::string alone_a = run({"-f", "UCS-4BE", a.string()}).out, alone_b = run({"-f", "UCS-4BE", b.string()}).out;
  Result r = run({"-f", "UCS-4BE", a.string(), b.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex(alone_a + alone_b));
  // Pins down the reference itself: U+00CA alone is 88 66. Had it been carried over into the
  // second file, the joined output would start with 88 62, the code of the pair.
  EXPECT_EQ(hex(alone_a), "88 66");
}

TEST_F(Hkconv, IllegalInputStopsWithPlaceAndBytesAndKeepsTheOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string output;  // hex
    std::string message;
  } cases[] = {
      {{"-f", "UCS-4BE"},
       ucs4({0x41, 0xCA, 0xD800, 0x42}),
       "41 88 66",
       "bad: illegal input at byte offset 8: 00 00 d8 00"},
      {{"-f", "UCS-4BE"},
       ucs4({0x41}) + std::string("\0\0", 2),
       "41",
       "bad: incomplete character at end of input at byte offset 4: 00 00"},
      {{"-f", "UTF-8"}, "A\xC3(B", "41", "bad: illegal input at byte offset 1: c3"},
      {{"-f", "UTF-8"}, "AB\xE4\xB8", "41 42", "bad: incomplete character at end of input at byte offset 2: e4 b8"},
      {{"-f", "UTF-8"}, "\xC3\x8A\xFF", "88 66", "bad: illegal input at byte offset 2: ff"},
      // A letter held for a mark is written before the stop.
      {{"-f", "UCS-4BE"}, ucs4({0xEA, 0xDFFF}), "88 a7", "bad: illegal input at byte offset 4: 00 00 df ff"},
      {{"-f", "UTF-8"}, "A\xC3\xAA\xED\xA0\x80", "41 88 a7", "bad: illegal input at byte offset 3: ed"},
      {{"-f", "UTF-8"},
       "\xC3\xAA\xE4\xB8",
       "88 a7",
       "bad: incomplete character at end of input at byte offset 2: e4 b8"},
      // Through the C library, which finds the lone surrogate.
      {{"-f", "UTF-16BE"}, std::string("\0\xCA\xDC\0\0B", 6), "88 66", "bad: illegal input at byte offset 2: dc 00"},
  };
  for (Case &c : cases) {
    fs::path bad = file("bad", c.input);
    // Small reads leave the letter held from an earlier module call.
    for (const char *size : {"64k", "1", "3"}) {
      SCOPED_TRACE(c.message + ", --buffer-size=" + size);
      std::vector<std::string> args = c.args;
      args.push_back(std::string("--buffer-size=") + size);
      // Names in messages are as given on the command line.
      args.push_back("bad");
      fs::current_path(dir);
      Result r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(hex(r.out), c.output);
      EXPECT_EQ(r.err, "hkconv: " + c.message + "\n");
    }
  }
}

// The inputs of the test before, now with a policy that lets the run go on. One bad sequence gives
// one "?" but one IL-- mark per byte: the cut-off E4 B8 becomes "?" or IL--E4IL--B8. Conversion
// resumes right after the bad bytes, so the "(" behind C3 is kept.
TEST_F(Hkconv, IllegalPoliciesAlsoCoverBytesTheInputDecoderRejects) {
  struct Case {
    std::vector<std::string> args;
    std::string input, output;
  } cases[] = {
      {{"-f", "UTF-8", "--illegal=discard"}, "A\xC3(B", "A(B"},
      {{"-f", "UTF-8", "--illegal=replace"}, "A\xC3(B", "A?(B"},
      {{"-f", "UTF-8", "--illegal=hex"}, "A\xC3(B", "AIL--C3(B"},
      {{"-f", "UTF-8", "--illegal=hex"}, "AB\xE4\xB8", "ABIL--E4IL--B8"},
      {{"-f", "UTF-8", "--illegal=replace"}, "AB\xE4\xB8", "AB?"},
      {{"-f", "UCS-4BE", "--illegal=replace"}, ucs4({0x41}) + std::string("\0\0", 2), "A?"},
      {{"-f", "UCS-4BE", "--illegal=hex"}, ucs4({0x41}) + std::string("\0\0", 2), "AIL--00IL--00"},
      {{"-f", "UCS-4BE", "--illegal=discard"}, ucs4({0x41}) + std::string("\0\0", 2), "A"},
      // Our replacement text is not read back as a hexadecimal string.
      {{"-f", "UTF-8", "--illegal=hex", "--restore-hex=all"}, "A\xC3(B", "AIL--C3(B"},
      // The character held before the bad bytes keeps its place.
      {{"-f", "UTF-8", "--illegal=replace"}, "\xC3\x8A\xFF", "\x88\x66?"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(hex(c.input));
    Result r = run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
  }
}

// Input and output are the same file, reached in turn by the same name, a hard link, a symbolic
// link and standard output. The steps share one file and build on each other, so it is written
// anew before each conversion.
TEST_F(Hkconv, OutputOntoItsOwnInput) {
  fs::path p = file("text", mixed_utf8);
  // A mode that can be recognised afterwards, to show that the converted file keeps the
  // permissions of the old one.
  chmod(p.c_str(), 0640);
  Result r = run({"-f", "UTF-8", p.string(), "-o", p.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(read_file(p)), mixed_big5);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Besides the names listed here nothing may be left in the directory, such as a temporary file.
  EXPECT_TRUE(stray_files({"text"}).empty());

  // A failing run leaves the input as it was.
  write_file(p, "A\xC3(B");
  r = run({"-f", "UTF-8", "-o", p.string(), p.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(p), "A\xC3(B");
  // The message has to tell the user that the file was not touched, since the status alone does
  // not say so.
  EXPECT_NE(r.err.find("left unchanged"), std::string::npos) << r.err;
  EXPECT_TRUE(stray_files({"text"}).empty());

  // Through a hard link, too.
  fs::create_hard_link(p, dir / "link");
  write_file(p, mixed_utf8);
  // The two paths differ as text though they lead to one file, so comparing names would not be
  // enough to notice it.
  r = run({"-f", "UTF-8", "-o", (dir / "link").string(), p.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(read_file(dir / "link")), mixed_big5);

  // Through a symbolic link: the file it leads to is replaced, the link stays.
  fs::create_symlink(p, dir / "symlink");
  write_file(p, mixed_utf8);
  r = run({"-f", "UTF-8", "-o", (dir / "symlink").string(), (dir / "symlink").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Writing the result over the link's own name would turn it into a regular file and leave the
  // old text in its target.
  EXPECT_TRUE(fs::is_symlink(dir / "symlink"));
  EXPECT_EQ(hex(read_file(p)), mixed_big5);
  EXPECT_TRUE(stray_files({"text", "link", "symlink"}).empty());

  // Standard output appended to an input is refused before anything is written.
  write_file(p, mixed_utf8);
  int fd = open(p.c_str(), O_WRONLY | O_APPEND);
  // The descriptor becomes the program's standard output. Appending to the file being read would
  // make the input grow with each write, so the run must be refused with status 2, not 1 as for
  // bad input.
  r = run({"-f", "UTF-8", p.string()}, "", fd);
  close(fd);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(p), mixed_utf8);
  EXPECT_EQ(count_lines(r.err), 1) << r.err;
}

TEST_F(Hkconv, OutputToAnotherFile) {
  fs::path in = file("in.txt", mixed_utf8), out = dir / "out.big5";
  Result r = run({"-f", "UTF-8", in.string(), "-o", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // With -o the result goes to the file alone, which did not exist before this run.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(hex(read_file(out)), mixed_big5);
}

// Wrong options, unknown encodings and unusable modules share one form: status 2, nothing on
// standard output, and a single line that starts with the program's name.
TEST_F(Hkconv, TroubleIsExitTwoWithOneLine) {
  fs::path good = file("good", ucs4({0x41}));
  fs::path existing = file("existing", "keep me");
  fs::create_directory(dir / "sub");
  // Left empty, so that a search limited to it finds no module.
  fs::create_directory(dir / "nomodules");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of the one line
  } cases[] = {
      {{"--illegal=maybe"}, "invalid --illegal policy 'maybe'"},
      {{"--unmappable=x"}, "invalid --unmappable policy 'x'"},
      {{"--restore-hex=illegal,bogus"}, "invalid --restore-hex item 'bogus'"},
      {{"--buffer-size=0"}, "invalid --buffer-size '0'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-f"}, "option '-f' needs an argument"},
      {{"-f", "NO-SUCH-ENCODING"}, "unknown input encoding 'NO-SUCH-ENCODING'"},
      {{"-t", "KOI8-R"}, "no module UCS-4BE@KOI8-R.so"},
      {{"--module-dir", (dir / "nomodules").string()},
       "no module UCS-4BE@BIG5-HKSCS2008.so in " + (dir / "nomodules").string()},
      {{"-f", "UTF-16", "--module-dir", (dir / "nomodules").string()},
       "no conversion from UTF-16 to BIG5-HKSCS2008: no module UTF-16@BIG5-HKSCS2008.so in " +
           (dir / "nomodules").string()},
      {{"--module-dir", HK_FAKE_MODULE_DIR, "-f", "NOSTR-A", "-t", "NOSTR-B"}, "missing symbol _icv_iconvstr"},
      {{"--module-dir", HK_FAKE_MODULE_DIR, "-f", "OLD-A", "-t", "OLD-B"}, "OLD-A@OLD-B.so: _lib_version is 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // A working input encoding comes first and the case may replace it with its own -f. The case
    // that is a bare "-f" relies on being last, where no argument follows.
    std::vector<std::string> args = {"-f", "UCS-4BE"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args, ucs4({0x41}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("hkconv: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(existing), "keep me");
}

// Checks the start of the help and version texts and the form of the list, one "from -> to" for
// each pair, followed by a tab.
TEST_F(Hkconv, HelpVersionAndList) {
  Result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: hkconv", 0), 0u) << r.out;
  for (const char *opt : {"--illegal", "--unmappable", "--restore-hex", "--stats", "--progress", "-c", "-l"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("hkconv (hkiconv) ", 0), 0u) << r.out;
  r = run({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("UCS-4BE -> BIG5-HKSCS2008\t"), std::string::npos) << r.out;
  // The fake modules are FAKE, FAIL, NOSTR and OLD. Three of them cannot be opened, yet all four
  // are listed, so a pair does not have to be usable to appear.
  r = run({"-l", "--module-dir", HK_FAKE_MODULE_DIR});
  EXPECT_EQ(r.status, 0);
  size_t pairs = 0;
  // Stepping one past each match keeps the search from finding the same arrow again.
  for (size_t at = 0; (at = r.out.find(" -> ", at)) != std::string::npos; ++at) ++pairs;
  EXPECT_EQ(pairs, 4u) << r.out;
}

// Checks the counts first and then the progress line, both on standard error.
TEST_F(Hkconv, StatsAndProgress) {
  Result r = run({"-f", "UTF-8", "--stats", "-s"}, mixed_utf8);
  EXPECT_EQ(r.status, 0);
  // Characters are those read, not codes written: U+00CA and U+0304 count as two though they share
  // one code. The bytes are 1 + 2 + 2 + 1 + 2 = 8, and the one non-identical is the U+20AC that
  // became "?". -s does not silence the statistics.
  EXPECT_EQ(r.err, "hkconv: characters read: 6, bytes written: 8, non-identical: 1\n");
  r = run({"-f", "UCS-4BE", "--stats", "-s", "--unmappable=discard"}, ucs4({0x20AC, 0x20AC, 0x41}));
  // Discarded characters count as non-identical too, although they write nothing.
  EXPECT_EQ(r.err, "hkconv: characters read: 3, bytes written: 1, non-identical: 2\n");
  // Still counted when illegal input ends the run.
  r = run({"-f", "UCS-4BE", "--stats", "--buffer-size=4"}, ucs4({0x20AC, 0x41, 0xD800}));
  EXPECT_EQ(r.status, 1);
  // The buffer of 4 bytes holds one character per read, so these are sums over several reads. The
  // illegal U+D800 is not counted as read.
  EXPECT_NE(r.err.find("characters read: 2, bytes written: 2, non-identical: 1\n"), std::string::npos) << r.err;

  // Progress on a standard error that is no terminal: only when forced.
  fs::path in = file("in.txt", std::string(5000, 'a'));
  r = run({"-f", "UTF-8", "--progress", "--buffer-size=100", in.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(5000, 'a'));
  EXPECT_EQ(r.err, "");
  r = run({"-f", "UTF-8", "--progress=always", "--buffer-size=100", in.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(5000, 'a'));
  // 5000 bytes are 4.88 KiB, shown as 4.9.
  EXPECT_NE(r.err.find(in.string() + "  100% 4.9 KiB / 4.9 KiB  "), std::string::npos) << r.err;
  // The line must be ended, or whatever the terminal shows next would be put on the same line.
  EXPECT_EQ(r.err.back(), '\n');
}

// A reader that goes away, as head does, is no error: the status is 0 and even the requested
// statistics stay away.
TEST_F(Hkconv, ClosedPipeEndsQuietly) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // With the reading end closed before the start, the program's first write to the pipe already
  // fails.
  close(p[0]);
  // One mebibyte is more than the default buffer, so the program has input left when the write
  // fails and must stop by itself.
  fs::path in = file("in.txt", std::string(1 << 20, 'a'));
  Result r = run({"-f", "UTF-8", "--stats", in.string()}, "", p[1]);
  close(p[1]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The opposite direction, in which one code can become two characters: 88 62 turns into U+00CA and
// U+0304 in each output encoding.
TEST_F(Hkconv, DecodesBig5ToUtf8Ucs4AndThroughTheCLibrary) {
  // A 一 Ê̄ (composite code) ê, and the same in each output encoding.
  const std::string big5 = "A\xA4\x40\x88\x62\x88\xA7";
  struct Case {
    std::string to, out;  // hex
  } cases[] = {
      {"UTF-8", "41 e4 b8 80 c3 8a cc 84 c3 aa"},
      {"utf8", "41 e4 b8 80 c3 8a cc 84 c3 aa"},
      {"UCS-4BE", "00 00 00 41 00 00 4e 00 00 00 00 ca 00 00 03 04 00 00 00 ea"},
      {"UTF-16LE", "41 00 00 4e ca 00 04 03 ea 00"},
      {"UTF-16BE", "00 41 4e 00 00 ca 03 04 00 ea"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    // The small sizes split the two-byte codes between reads; the last takes the whole text at
    // once.
    for (const char *size : {"1", "2", "3", "65536"}) {
      SCOPED_TRACE(size);
      Result r = run({"-f", "BIG5-HKSCS2008", "-t", c.to, "--buffer-size", size}, big5);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(hex(r.out), c.out);
      // Nothing is lost in this direction, so there is no summary even without -s.
      EXPECT_EQ(r.err, "");
    }
  }
  // The decoders take from the file directly: illegal input is placed in it.
  Result r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8"}, "AB\xA4\x40\x80z");
  EXPECT_EQ(r.status, 1);
  // The text before the bad byte is kept. "A", "B" and the two bytes a4 40 come before it, hence
  // offset 4.
  EXPECT_EQ(hex(r.out), "41 42 e4 b8 80");
  EXPECT_EQ(r.err, "hkconv: standard input: illegal input at byte offset 4: 80\n");
  r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-16LE", "--illegal=hex"}, "A\x80");
  EXPECT_EQ(r.status, 0) << r.err;
  // The mark is written in the output encoding like other text, here 7 characters of 2 bytes. The
  // literal is split because "\0" followed directly by the digit 0 would be read as one octal
  // escape.
  EXPECT_EQ(r.out, std::string("A\0I\0L\0-\0-\0"
                               "8\0"
                               "0\0",
                               14));
  // A4 begins a two-byte code, so at the end of the input it is incomplete rather than illegal.
  r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8"}, "A\xA4");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hkconv: standard input: incomplete character at end of input at byte offset 1: a4\n");
  // A UTF-8 round trip through both directions keeps the text.
  fs::path big5_file = dir / "text.big5";
  r = run({"-f", "UTF-8", "-o", big5_file.string(), "-s"}, mixed_utf8);
  // The next run reads this file, so there is no point in going on without it.
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"-f", "BIG5-HKSCS2008", "-t", "UTF-8", big5_file.string()});
  EXPECT_EQ(r.out, "A\xE4\xB8\x80\xC3\x8A\xCC\x84?\xC3\xAA");  // € became "?"
}

// Tells the two routes apart by how each reports values above U+10FFFF.
TEST_F(Hkconv, Utf8GoesStraightToItsModule) {
  // The C library's UTF-8 decoder would let f4 90 80 80 (above U+10FFFF)
  // through as a 31-bit value; the module's reader calls its lead illegal.
  Result r = run({"-f", "UTF-8"}, "A\xF4\x90\x80\x80");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hkconv: standard input: illegal input at byte offset 1: f4\n");
  // Other encodings reach the module as UTF-8 through the C library, and
  // values above U+10FFFF from it are illegal input too, placed in the file.
  r = run({"-f", "UCS-4LE"}, std::string("A\0\0\0\0\0\x11\0", 8));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A");
  // The offset and bytes are those of the original UCS-4LE file, not of the UTF-8 made from it: 00
  // 00 11 00 is 0x110000, one above the highest code point.
  EXPECT_EQ(r.err, "hkconv: standard input: illegal input at byte offset 4: 00 00 11 00\n");
  r = run({"-f", "UCS-4LE", "--illegal=hex"}, std::string("A\0\0\0\0\0\x11\0", 8));
  EXPECT_EQ(r.status, 0) << r.err;
  // The marks, too, show the bytes in the order of the file.
  EXPECT_EQ(r.out, "AIL--00IL--00IL--11IL--00");
}

TEST_F(Hkconv, ValuesWithoutAUtf8FormFromTheCLibraryAreIllegalOnEitherSideOfAPieceEnd) {
  // The C library's UCS-4LE reader lets surrogates and values above U+10FFFF
  // through; hkconv hands its UCS-4 to the module as UTF-8 in pieces of
  // 16 KiB: 5,461 of 一 (three bytes) or 4,096 of 𠀡 (four) fill one. The bad
  // value stands last in a piece, first in the next, or just after.
  auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  struct Text {
    uint32_t cp;
    std::string big5;
    size_t per_piece;
  };
  for (const Text &t : {Text{0x4E00, "\xA4\x40", 5461}, Text{0x20021, "\x9C\x71", 4096}})
    for (uint32_t bad : {0xD800u, 0xDFFFu, 0x110000u})
      for (size_t at : {t.per_piece - 1, t.per_piece, t.per_piece + 1}) {
        std::string in, before;
        for (size_t i = 0; i < at; ++i) {
          in += le(t.cp);
          before += t.big5;
        }
        in += le(bad) + le(t.cp);
        const std::string what = hex(le(bad)) + " after " + std::to_string(at) + " of " + hex(t.big5);
        Result r = run({"-f", "UCS-4LE"}, in);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_TRUE(r.out == before) << what << ": " << r.out.size() << " bytes";
        EXPECT_EQ(r.err, "hkconv: standard input: illegal input at byte offset " + std::to_string(4 * at) + ": " +
                             hex(le(bad)) + "\n")
            << what;
        r = run({"-f", "UCS-4LE", "--illegal=hex"}, in);
        std::string il;
        for (unsigned char b : le(bad)) il += "IL--" + hex(std::string(1, char(b)));
        for (char &c : il) c = char(toupper(c));
        EXPECT_EQ(r.status, 0) << what << r.err;
        const std::string tail = r.out.substr(std::min(r.out.size(), before.size()));
        EXPECT_TRUE(r.out == before + il + t.big5)
            << what << ": " << r.out.size() << " bytes, after " << before.size() << ": " << tail.substr(0, 64);
      }
}
