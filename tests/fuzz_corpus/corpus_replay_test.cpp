// Every committed fuzz input (seed corpora and the inputs of past findings)
// through the fuzz harnesses, against the module builds loaded as the host
// loads them. This keeps what the fuzzers found in the ordinary test run.
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/inputs.h"
#include "support/module.h"

namespace hk {
namespace {

using hkfuzz::files_in;
using hkfuzz::read_file;

using RunFn = void (*)(const hkfuzz::Api &, const uint8_t *, size_t);

struct Harness {
  const char *name;
  RunFn run;
};
const Harness HARNESSES[] = {
    {"iconv", hkfuzz::run_iconv},
    {"iconvstr", hkfuzz::run_iconvstr},
    {"dense", hkfuzz::run_dense},
};

class CorpusReplay : public ModuleTest {
 protected:
  // The harnesses' view of the loaded module.
  hkfuzz::Api api() const {
    const Module &mod = m();
    return {mod.open,     mod.open_attr, mod.iconv,  mod.generic_iconv, mod.close,
            mod.iconvctl, mod.iconvstr,  mod.mbtowc, mod.wctomb};
  }
};

TEST_P(CorpusReplay, EveryCommittedInputPassesItsHarness) {
  size_t inputs = 0;
  for (const Harness &h : HARNESSES) {
    std::vector<std::string> files = files_in(std::string(HK_FUZZ_CORPUS_DIR) + "/" + h.name);
    const std::vector<std::string> found = files_in(std::string(HK_REGRESSION_DIR) + "/" + h.name);
    files.insert(files.end(), found.begin(), found.end());
    EXPECT_FALSE(files.empty()) << "no inputs for " << h.name;
    for (const std::string &f : files) {
      const std::string data = read_file(f);
      try {
        h.run(api(), reinterpret_cast<const uint8_t *>(data.data()), data.size());
      } catch (const hkfuzz::Failure &fail) {
        ADD_FAILURE() << f << ": " << fail.what;
      }
      ++inputs;
    }
  }
  RecordProperty("inputs", static_cast<int>(inputs));
}

HK_INSTANTIATE_BUILDS(CorpusReplay, Build::Production, Build::Generic);

}  // namespace
}  // namespace hk
