// The progress line on a real terminal: a pseudo-terminal 40 columns wide.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

namespace {

// Runs a command on a pseudo-terminal of `cols` columns as its standard
// error (and output); returns everything the terminal received.
std::string on_terminal(const std::vector<std::string> &argv, int cols) {
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(cols);
  int master;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed its side
    seen.append(buf, size_t(n));
  }
  close(master);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  return seen;
}

// The frames of the status line: the pieces between carriage returns.
std::vector<std::string> frames(const std::string &s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\r' || c == '\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

TEST_F(Hkconv, ProgressFitsANarrowTerminal) {
  fs::path in = file("a-rather-long-input-file-name-that-does-not-fit.txt", std::string(300000, 'a'));
  fs::path out = dir / "out";
  std::string seen = on_terminal({HKCONV_PATH, "--progress", "-f", "UTF-8", "-o", out.string(), in.string()}, 40);
  std::vector<std::string> f = frames(seen);
  ASSERT_FALSE(f.empty()) << seen;
  for (const std::string &line : f) EXPECT_LE(line.size(), 39u) << line;
  // The last frame: all bytes done, the total, the rate (the name is cut to fit).
  EXPECT_NE(f.back().find("100% 293.0 KiB / 293.0 KiB"), std::string::npos) << f.back();
  EXPECT_EQ(read_file(out), std::string(300000, 'a'));
  // Wide enough, the whole name shows as well.
  f = frames(on_terminal({HKCONV_PATH, "--progress", "-f", "UTF-8", "-o", out.string(), in.string()}, 200));
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.back().rfind(in.string() + "  100% ", 0), 0u) << f.back();
  EXPECT_NE(f.back().find("/s"), std::string::npos) << f.back();
}

TEST_F(Hkconv, ProgressOfUnknownSizeShowsBytesAndRate) {
  fs::path in = file("in.txt", std::string(5000, 'a'));
  fs::path out = dir / "out";
  // Standard input from a pipe: no size, so no percentage or time left.
  std::string seen = on_terminal({"/bin/sh", "-c", "cat \"$1\" | \"$2\" --progress -f UTF-8 -o \"$3\"", "sh",
                                  in.string(), HKCONV_PATH, out.string()},
                                 80);
  std::vector<std::string> f = frames(seen);
  ASSERT_FALSE(f.empty()) << seen;
  EXPECT_EQ(f.back().rfind("standard input  4.9 KiB  ", 0), 0u) << f.back();
  EXPECT_NE(f.back().find("/s"), std::string::npos) << f.back();
  EXPECT_EQ(f.back().find('%'), std::string::npos) << f.back();
  EXPECT_EQ(read_file(out), std::string(5000, 'a'));
}

TEST_F(Hkconv, NoProgressWhenStandardErrorIsATerminalButNotAsked) {
  fs::path in = file("in.txt", "abc");
  fs::path out = dir / "out";
  EXPECT_EQ(on_terminal({HKCONV_PATH, "-f", "UTF-8", "-o", out.string(), in.string()}, 80), "");
  EXPECT_EQ(on_terminal({HKCONV_PATH, "--progress=never", "-f", "UTF-8", "-o", out.string(), in.string()}, 80), "");
}
