// Where a caller cuts its input must not change what the hex restore gives:
// every cut of the text into two calls must give the one-call output.
#include "module_api.h"

namespace hkrel {
namespace {

std::string ascii_ucs4(const std::string &ascii) {
  std::string s;
  for (unsigned char ch : ascii) append_ucs4(s, ch);
  return s;
}

// The text in two calls, cut after `cut` bytes; a cut character is completed
// by the second call, as after EINVAL a caller appends the rest.
std::string two_calls(const hkfuzz::Api &api, int flags, const std::string &text, size_t cut) {
  Conversion c(api, flags);
  std::string in = text, out;
  char buf[256];
  char *ip = in.data();
  size_t il = cut;
  char *op = buf;
  size_t ol = sizeof buf;
  api.iconv(c.cd(), &ip, &il, &op, &ol);
  il += text.size() - cut;
  api.iconv(c.cd(), &ip, &il, &op, &ol);
  api.iconv(c.cd(), nullptr, nullptr, &op, &ol);
  return std::string(buf, sizeof buf - ol);
}

class HexSplit : public ModuleTest {};

TEST_P(HexSplit, EveryCutGivesTheOneCallOutput) {
  const struct {
    const char *text;
    int flags;
    const char *one_call;
  } cases[] = {
      {"IIL--41", ILLEGAL_RESTORE_HEX, "IA"},
      {"NIL--41", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "NA"},
      {"IL--41", ILLEGAL_RESTORE_HEX, "A"},
      {"xNI--6a-", NON_ID_RESTORE_HEX, "xj-"},
      // After "NI--" meets "-", "I--" is no start of "IL--".
      {"NI---FF", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "NI---FF"},
      {"NIL--41", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "NA"},
      {"INI--4A", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "IJ"},
      {"IL-NI--30", ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "IL-0"},
  };
  for (const auto &k : cases) {
    const std::string text = ascii_ucs4(k.text);
    EXPECT_EQ(two_calls(api(), k.flags, text, text.size()), k.one_call) << k.text;
    for (size_t cut = 1; cut < text.size(); ++cut)
      EXPECT_EQ(two_calls(api(), k.flags, text, cut), k.one_call) << k.text << " cut after byte " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, HexSplit, testing::Values(PRODUCTION, GENERIC), build_name);

}  // namespace
}  // namespace hkrel
