// The committed fuzz inputs as the replays read them.
#ifndef HK_FUZZ_INPUTS_H
#define HK_FUZZ_INPUTS_H

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace hkfuzz {

// The files of a folder, hidden ones left out, in name order; none when it is missing.
inline std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file of the folders dirs[0..n) through run (data, size), a failure
// reported with its file; the exit status: 0 when inputs were replayed and
// none failed.
template <class Run>
int replay(char **dirs, int n, Run run) {
  int inputs = 0, failed = 0;
  for (int i = 0; i < n; ++i)
    for (const std::string &f : files_in(dirs[i])) {
      const std::string data = read_file(f);
      ++inputs;
      try {
        run(reinterpret_cast<const uint8_t *>(data.data()), data.size());
      } catch (const Failure &fail) {
        fprintf(stderr, "%s: %s\n", f.c_str(), fail.what.c_str());
        ++failed;
      }
    }
  printf("%d inputs replayed, %d failed\n", inputs, failed);
  return inputs == 0 || failed != 0;
}

}  // namespace hkfuzz

#endif
