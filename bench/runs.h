// The plain runs alone (simd/): each form a processor has beside the scalar
// form and the bare loop, on the same texts, in one process.
#ifndef HK_BENCH_RUNS_H
#define HK_BENCH_RUNS_H

#include <string>
#include <vector>

#include "bench/text.h"

namespace hkbench {

struct NamedText {
  std::string name;
  Text text;
};

// Real text from the repository's corpus files (zh_TW documentation, zh_TW
// and zh_HK messages), repeated to about n characters; empty when missing.
Text read_corpus_text(const char *path, size_t n);

// Prints a table per direction: each text through the bare loop, the scalar
// form and the vector form, the last two as a fast run drives them.
void run_plain_runs(const std::vector<NamedText> &texts, int rounds);

}  // namespace hkbench

#endif
