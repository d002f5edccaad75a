// Whole trees: every file under the given paths, walked in a stable order,
// and hkconv -r, which converts them into the same relative paths under an
// output directory, a file per thread.
#ifndef HKCONV_TREE_H
#define HKCONV_TREE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/convert.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/report_json.h"

namespace hkconv {

struct TreeEntry {
  enum Kind { file, symlink, other, unreadable };
  Kind kind = file;
  std::string path;      // as reached: the root as given, then the names under it
  std::string relative;  // under its root; a root that is a file: its own name
  struct stat st {};
  std::string error;  // for Kind unreadable: why it cannot be read
  bool root = false;  // a root given as a file: followed when it is a link
};

struct WalkOptions {
  bool follow_symlinks = false;  // else a link is reported as one, not followed
  // Directories not entered (an output inside a root) and files not visited
  // (the report being written).
  std::vector<std::pair<dev_t, ino_t>> skip;
};

// Calls visit for each entry under each root in turn, the names of a
// directory in byte order, a directory's entries before the next name. The
// roots themselves are followed when they are links. A loop of links is an
// error entry.
void walk_tree(const std::vector<std::string> &roots, const WalkOptions &w,
               const std::function<void(TreeEntry &&)> &visit);

// The report fields of one input as conv converted it (status, the
// messages it printed or held, bytes written).
FileReport file_report(const InputFile &f, const Converter &conv, uint64_t bytes_out, int status,
                       const std::string &messages);

// The messages hkconv printed, without "hkconv: " and the last newline.
std::string message_text(const std::string &messages);

// The summary of one input or of a run (hkconv.cpp's, as a single run prints it).
using SummaryFn = std::function<void(const Converter &conv, uint64_t bytes_written)>;

// hkconv -r: returns the exit status, the worst of the files.
int convert_tree(const Options &o, Route &route, const SummaryFn &summary);

// Removes the temporary outputs still open (from a signal handler).
void remove_tree_temps();

}  // namespace hkconv

#endif
