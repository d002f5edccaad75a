// hkconv as a user runs it: a separate process on small files, checked by
// exit status, output bytes and the message on standard error.
#ifndef HK_TESTS_CLI_HKCONV_FIXTURE_H
#define HK_TESTS_CLI_HKCONV_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/cli/text_util.h"

namespace hkcli {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const fs::path &p, const std::string &data) { std::ofstream(p, std::ios::binary) << data; }

inline int count_lines(const std::string &s) { return int(std::count(s.begin(), s.end(), '\n')); }

// The environment with the locale variables replaced by `locale` ("" keeps
// them as they are).
inline std::vector<std::string> environment(const std::string &locale) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string v = *e;
    bool is_locale = v.rfind("LC_", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LANGUAGE=", 0) == 0;
    if (!locale.empty() && is_locale) continue;
    env.push_back(v);
  }
  if (!locale.empty()) env.push_back("LC_ALL=" + locale);
  return env;
}

struct Result {
  int status;  // exit status, or 128 + signal
  std::string out, err;
};

class Hkconv : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hkconv-test-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::current_path("/");
    fs::remove_all(dir);
  }

  fs::path file(const std::string &name, const std::string &data) {
    fs::path p = dir / name;
    write_file(p, data);
    return p;
  }

  // Runs hkconv with `args`, standard input from `input`; stdout_fd, when
  // given, replaces the captured standard output. `locale`, when given, is
  // the run's LC_ALL.
  Result run(std::vector<std::string> args, const std::string &input = "", int stdout_fd = -1,
             const std::string &locale = "") {
    fs::path in = file(".stdin", input), out = dir / ".stdout", err = dir / ".stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), HKCONV_PATH);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment(locale);
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, HKCONV_PATH, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot run " HKCONV_PATH;
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = stdout_fd >= 0 ? "" : read_file(out);
    r.err = read_file(err);
    return r;
  }

  // Files that the run left in the directory, other than the given ones.
  std::vector<std::string> stray_files(std::initializer_list<std::string> expected) {
    std::vector<std::string> extra;
    for (auto &e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n[0] == '.' && (n == ".stdin" || n == ".stdout" || n == ".stderr")) continue;
      if (std::find(expected.begin(), expected.end(), n) == expected.end()) extra.push_back(n);
    }
    return extra;
  }

  fs::path dir;
};

const std::string mixed_utf8 = "A\xE4\xB8\x80\xC3\x8A\xCC\x84\xE2\x82\xAC\xC3\xAA";  // A 一 Ê̄ € ê
const std::string mixed_big5 = "41 a4 40 88 62 3f 88 a7";

}  // namespace hkcli

#endif
