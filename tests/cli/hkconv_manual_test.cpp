// The manual page stays true to the program: every option of --help is in it.
#include <regex>
#include <set>

#include "tests/cli/hkconv_fixture.h"

using namespace hkcli;

TEST_F(Hkconv, ManualPageNamesEveryOptionOfTheHelp) {
  Result help = run({"--help"});
  ASSERT_EQ(help.status, 0);
  // roff writes "-" as "\-".
  std::string page = read_file(fs::path(HK_SOURCE_DIR) / "man/hkconv.1");
  std::string plain = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  std::set<std::string> options;
  std::regex option(R"((^|[\s,\[])(--[a-z-]+|-[a-zA-Z?])(?=[\s,=\[\]]|$))");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it)
    options.insert((*it)[2]);
  EXPECT_GE(options.size(), 25u);
  for (const std::string &o : options) EXPECT_NE(plain.find(o), std::string::npos) << o << " is not in hkconv.1";
  // And every policy word.
  for (const char *word : {"error", "discard", "replace", "hex", "transliterate", "non-identical", "all", "auto",
                           "always", "never", "//TRANSLIT", "//IGNORE", "HKICONV_MODULE_DIR"})
    EXPECT_NE(plain.find(word), std::string::npos) << word;
}
