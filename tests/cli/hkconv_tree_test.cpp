// hkconv -r: whole trees into an output directory, the report as JSON
// Lines, a killed run resumed with --skip-existing.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

namespace {

// The report's lines by path; a line is kept whole for substring checks.
std::map<std::string, std::string> report_lines(const std::string &jsonl) {
  std::map<std::string, std::string> by_path;
  size_t at = 0;
  while (at < jsonl.size()) {
    size_t nl = jsonl.find('\n', at);
    std::string line = jsonl.substr(at, nl - at);
    // The offset 8 is the length of the marker "path":" with its quotes, so p stands at the first
    // character of the value. The value is cut at the next quote and not unescaped, so a key
    // equals the plain path only if nothing in it was escaped.
    size_t p = line.find("\"path\":\"") + 8;
    by_path[line.substr(p, line.find('"', p) - p)] = line;
    at = nl + 1;
  }
  return by_path;
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// Paths come back relative to root and without directories. Sorting is needed because directory
// iteration has no fixed order and the callers compare against literal lists.
std::vector<std::string> files_under(const fs::path &root) {
  std::vector<std::string> v;
  for (auto &e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) v.push_back(fs::relative(e.path(), root).string());
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(Hkconv, TreeConvertsEveryFileIntoTheSamePathsAndReportsEach) {
  fs::create_directories(dir / "src/a/b");
  fs::create_directories(dir / "src/c");
  // U+4E00 takes three bytes in UTF-8 and two in Big5, so with the line feed this file goes from 4
  // bytes to 3. The next one goes from 6 to 5, as U+00A9 becomes one question mark. With the empty
  // file that makes the summary's 10 bytes in and 8 bytes out; bad.txt adds nothing to either.
  write_file(dir / "src/a/x.txt", "\xE4\xB8\x80\n");
  write_file(dir / "src/a/b/y.txt", "\xC2\xA9 ok\n");
  write_file(dir / "src/c/empty", "");
  write_file(dir / "src/c/bad.txt", "ok \xFF\n");
  fs::create_symlink("../a/x.txt", dir / "src/c/link");
  fs::create_symlink("nowhere", dir / "src/c/dangling");
  // The output inside the tree is not walked again.
  fs::create_directories(dir / "src/out");
  const std::string src = (dir / "src").string(), out = (dir / "src/out").string();
  const std::string report = (dir / "report.jsonl").string();
  Result r = run({"-j3", "-f", "UTF-8", "-r", src, "--output-dir", out, "--report", report});
  EXPECT_EQ(r.status, 1) << r.err;  // the worst: bad.txt's illegal input
  // bad.txt leaves no output at all, not even the part before its bad byte, and neither link
  // appears.
  EXPECT_EQ(files_under(dir / "src/out"), (std::vector<std::string>{"a/b/y.txt", "a/x.txt", "c/empty"}));
  EXPECT_EQ(read_file(dir / "src/out/a/x.txt"), "\xA4\x40\n");
  EXPECT_EQ(read_file(dir / "src/out/a/b/y.txt"), "? ok\n");
  // Per file, in the walk's order, what a single run prints; then the total.
  EXPECT_EQ(r.err,
            "hkconv: 1 character with no code in BIG5-HKSCS2008 became \"?\"; the first, U+00A9, at byte offset 0 of " +
                src +
                "/a/b/y.txt\n"
                "hkconv: " +
                src +
                "/c/bad.txt: illegal input at byte offset 3: ff\n"
                "hkconv: 6 files: 3 converted, 2 skipped, 1 failed; 10 bytes in, 8 bytes out; "
                "1 character with no code, 0 illegal sequences\n");
  auto lines = report_lines(read_file(report));
  ASSERT_EQ(lines.size(), 6u);
  const std::string y = lines[src + "/a/b/y.txt"];
  EXPECT_TRUE(has(y, "\"output\":\"" + out +
                         "/a/b/y.txt\",\"status\":0,\"bytes_in\":6,\"bytes_out\":5,"
                         "\"characters\":5,\"unmappable\":1,\"transliterated\":0,\"illegal\":0,\"non_identical\":1,"
                         "\"first_unmappable\":\"U+00A9\",\"first_unmappable_at\":\"byte offset 0\""))
      << y;
  const std::string bad = lines[src + "/c/bad.txt"];
  EXPECT_TRUE(has(bad, "\"output\":null,\"status\":1,")) << bad;
  EXPECT_TRUE(has(bad, "\"error\":\"" + src + "/c/bad.txt: illegal input at byte offset 3: ff\"")) << bad;
  EXPECT_TRUE(has(lines[src + "/c/link"], "\"skipped\":\"symbolic link\"")) << lines[src + "/c/link"];
  EXPECT_TRUE(has(lines[src + "/c/empty"], "\"status\":0,\"bytes_in\":0,\"bytes_out\":0")) << lines[src + "/c/empty"];

  // Followed when asked: the link is converted, the dangling one cannot be read.
  r = run({"-f", "UTF-8", "-r", src, "--output-dir", out, "--follow-symlinks", "-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "src/out/c/link"), "\xA4\x40\n");
  EXPECT_TRUE(has(r.err, "cannot open " + src + "/c/dangling: No such file or directory")) << r.err;
}

TEST_F(Hkconv, TreeWithUnreadableFilesGoesOnAndFailsInTheEnd) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  fs::create_directories(dir / "src/closed");
  write_file(dir / "src/a.txt", "a\n");
  write_file(dir / "src/secret.txt", "s\n");
  write_file(dir / "src/z.txt", "z\n");
  fs::permissions(dir / "src/secret.txt", fs::perms::none);
  fs::permissions(dir / "src/closed", fs::perms::none);
  Result r =
      run({"-f", "UTF-8", "-r", (dir / "src").string(), "--output-dir", (dir / "out").string(), "--report", "-"});
  // Access is given back before the checks so that a recursive listing or delete of the tree can
  // enter the directory again.
  fs::permissions(dir / "src/closed", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_under(dir / "out"), (std::vector<std::string>{"a.txt", "z.txt"}));
  EXPECT_TRUE(has(r.err, "cannot open " + (dir / "src/secret.txt").string() + ": Permission denied")) << r.err;
  EXPECT_TRUE(has(r.err, "cannot read directory " + (dir / "src/closed").string() + ": Permission denied")) << r.err;
  // Three files but four lines: the directory that could not be read is reported as well.
  EXPECT_EQ(count_lines(r.out), 4);
}

TEST_F(Hkconv, TreeReportEscapesNames) {
  // A quote, a backslash, a line feed, a control character and a byte that
  // is no UTF-8 in one name.
  const std::string name = "q\"b\\n\nc\x01x\xFFy\xE4\xB8\x80.txt";
  fs::create_directories(dir / "src");
  write_file(dir / "src" / name, "a\n");
  Result r =
      run({"-f", "UTF-8", "-r", (dir / "src").string(), "--output-dir", (dir / "out").string(), "--report", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The line feed in the name must be escaped, or the one record would break into two lines.
  EXPECT_EQ(count_lines(r.out), 1) << r.out;
  EXPECT_TRUE(has(r.out, "/q\\\"b\\\\n\\nc\\u0001x\\udcffy\xE4\xB8\x80.txt\"")) << r.out;
  EXPECT_EQ(read_file(dir / "out" / name), "a\n");
}

TEST_F(Hkconv, KilledTreeLeavesNoHalfFileAndResumes) {
  // Enough work that the kill comes in the middle: slow small reads.
  fs::create_directories(dir / "src");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "\xE4\xB8\x80\xE4\xBA\x8C line " + std::to_string(i) + "\n";
  const int n = 40;
  for (int i = 0; i < n; ++i) write_file(dir / "src" / ("f" + std::to_string(100 + i)), text);
  Result one = run({"-f", "UTF-8", (dir / "src/f100").string()});
  const std::string src = (dir / "src").string(), out = (dir / "out").string();
  // Started by hand because the test needs the process id while the program is still working. The
  // path strings exist before the fork, so the child has only to exec.
  pid_t pid = fork();
  if (pid == 0) {
    execl(HKCONV_PATH, HKCONV_PATH, "-j2", "--buffer-size=512", "-f", "UTF-8", "-r", src.c_str(), "--output-dir",
          out.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Killed once the first output is in place.
  for (int i = 0; i < 20000 && !fs::exists(dir / "out/f100"); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The wait above lasts at least 4 seconds (20000 times 200 microseconds) before it gives up, and
  // the kill follows either way. SIGKILL cannot be caught, so the program gets no chance to tidy
  // up.
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  // A child that had already exited can still be waited for, but its status is then a normal exit
  // and the checks below would prove nothing about an interrupted run.
  ASSERT_TRUE(WIFSIGNALED(status)) << "finished before the kill";
  std::vector<std::string> done = files_under(dir / "out");
  EXPECT_GT(done.size(), 0u);
  EXPECT_LT(done.size(), size_t(n));
  // Everything found under the output directory is compared, so a partly written temporary file
  // left there would fail here too.
  for (const std::string &f : done) EXPECT_TRUE(read_file(dir / "out" / f) == one.out) << f << " is a half file";
  // The second run converts only what is missing.
  Result r = run({"-f", "UTF-8", "-r", src, "--output-dir", out, "--skip-existing", "--report", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_under(dir / "out").size(), size_t(n));
  for (const std::string &f : files_under(dir / "out")) EXPECT_TRUE(read_file(dir / "out" / f) == one.out) << f;
  size_t skipped = 0;
  for (auto &[path, line] : report_lines(r.out)) skipped += has(line, "\"skipped\":\"exists\"");
  // Each output that survived the kill is skipped exactly once; with 3 done the summary reads 37
  // converted, 3 skipped.
  EXPECT_EQ(skipped, done.size());
  EXPECT_TRUE(has(r.err, std::to_string(n - done.size()) + " converted, " + std::to_string(done.size()) + " skipped"))
      << r.err;
}

// Wrong combinations end with status 2 and one line of message: -r without an output directory,
// together with -o, without an input or with "-" as input; an output directory without -r; and -j
// 0.
TEST_F(Hkconv, TreeOptionsAreChecked) {
  for (const auto &args : std::vector<std::vector<std::string>>{{"-r", "x"},
                                                                {"-r", "--output-dir=o", "-o", "f", "x"},
                                                                {"-r", "--output-dir=o"},
                                                                {"-r", "--output-dir=o", "-"},
                                                                {"--output-dir=o", "x"},
                                                                {"-j", "0", "x"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
  }
}

}  // namespace

namespace {

TEST_F(Hkconv, ReportOfAnOrdinaryRunHasALinePerInput) {
  // Each input counted apart, in pieces or not; the summary is the run's.
  std::string big;
  // A line has 7 bytes (3 + 1 + 2 + 1) and 4 characters and comes out as 5 bytes, one of them a
  // replacement. Times 300 that gives the figures checked below: 2100 in, 1500 out, 1200
  // characters, 300 without a code.
  for (int i = 0; i < 300; ++i) big += "\xE4\xB8\x80 \xC2\xA9\n";
  const std::string a = file("a.txt", big).string(), b = file("b.txt", "x \xE4\xB8\x80\n").string();
  const std::string report = (dir / "r.jsonl").string(), missing = (dir / "missing").string();
  // The piece size is far below the 2100 bytes of a, so its counts have to be summed over pieces.
  // The missing input stands in the middle to show that b is still converted.
  Result r =
      run({"-j4", "--piece-size=64", "-f", "UTF-8", "-o", (dir / "out").string(), "--report", report, a, missing, b});
  EXPECT_EQ(r.status, 1);
  auto lines = report_lines(read_file(report));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(has(lines[a], "\"bytes_in\":2100,\"bytes_out\":1500,\"characters\":1200,\"unmappable\":300,"))
      << lines[a];
  EXPECT_TRUE(has(lines[b], "\"status\":0,\"bytes_in\":6,\"bytes_out\":5,\"characters\":4,\"unmappable\":0,"))
      << lines[b];
  EXPECT_TRUE(has(lines[missing], "\"status\":1,") && has(lines[missing], "No such file or directory"))
      << lines[missing];
  EXPECT_TRUE(has(r.err, "300 characters with no code")) << r.err;
}

// A root named on the command line is converted even when it is a link (as
// the walk follows it); links under a root are not. A report written inside
// the tree being converted is not taken for one of its files.
TEST_F(Hkconv, TreeFollowsALinkNamedAsARootAndLeavesItsOwnReportOut) {
  fs::create_directories(dir / "src/sub");
  write_file(dir / "real.txt", "\xE4\xB8\x80\n");
  fs::create_symlink(dir / "real.txt", dir / "named");
  // The target is resolved from the link's own directory, src/sub, so two steps up reach real.txt.
  // It could be read, and is skipped only for being a link.
  fs::create_symlink("../../real.txt", dir / "src/sub/under");
  write_file(dir / "src/a.txt", "a\n");
  const std::string out = (dir / "out").string(), report = (dir / "src/report.jsonl").string();
  Result r = run(
      {"-f", "UTF-8", "-r", (dir / "named").string(), (dir / "src").string(), "--output-dir", out, "--report", report});
  EXPECT_EQ(r.status, 0) << r.err;
  // Files of a directory root land straight in the output directory, without the root's own name;
  // a root that is a link to a file keeps its name.
  EXPECT_EQ(files_under(dir / "out"), (std::vector<std::string>{"a.txt", "named"}));
  EXPECT_EQ(read_file(dir / "out/named"), "\xA4\x40\n");
  auto lines = report_lines(read_file(report));
  EXPECT_EQ(lines.size(), 3u);  // named, a.txt, the link under src; not the report
  EXPECT_EQ(lines.count(report), 0u);
  EXPECT_TRUE(has(lines[(dir / "src/sub/under").string()], "\"skipped\":\"symbolic link\""));
}

}  // namespace
