// The one-shot call must not lose a character it reports as consumed, when a
// code point was held back for a composite and the output room runs out.
#include <vector>

#include "module_api.h"

namespace hkrel {
namespace {

struct Str {
  size_t ret;
  int err;
  size_t in_left;
  std::string out;
};

Str iconvstr(const hkfuzz::Api &api, const std::string &text, size_t room) {
  std::string in = text;
  std::unique_ptr<char[]> out(new char[room]);
  size_t il = in.size(), ol = room;
  const size_t r = api.iconvstr(in.data(), &il, out.get(), &ol, 0);
  const int e = errno;
  return {r, r == static_cast<size_t>(-1) ? e : 0, il, std::string(out.get(), room - ol)};
}

struct Case {
  std::string text;
  const char *what;
};

std::vector<Case> held_cases() {
  const std::string cut2 = std::string("\0\0", 2);
  return {
      {ucs4({0xCA, 0xD800}), "held U+00CA before an illegal character"},
      {ucs4({0xCA}) + cut2, "held U+00CA before a cut last character"},
      {ucs4({0x41, 0xCA, 0xFEFF, 0x42}), "held U+00CA across a byte-order mark"},
      {ucs4({0xEA, 0xFEFF, 0xE01}), "held U+00EA before a non-identical character"},
  };
}

class IconvstrHeld : public ModuleTest {};

// EILSEQ and EINVAL tell the caller that everything before *input_len was written.
TEST_P(IconvstrHeld, IllegalOrCutCharacterReportedOnlyWithEverythingBeforeIt) {
  for (const Case &k : held_cases()) {
    SCOPED_TRACE(k.what);
    const Str whole = iconvstr(api(), k.text, 64);
    for (size_t room = 0; room <= whole.out.size(); ++room) {
      const Str part = iconvstr(api(), k.text, room);
      if (part.err != EILSEQ && part.err != EINVAL) continue;
      const Str head = iconvstr(api(), k.text.substr(0, k.text.size() - part.in_left), 64);
      EXPECT_EQ(hex(part.out), hex(head.out)) << "room " << room << " errno " << part.err;
    }
  }
}

// A caller that goes on from *input_len after E2BIG (more room, the rest of
// the input) must end up with the whole conversion.
TEST_P(IconvstrHeld, ContinuingAfterE2bigFromTheReportedPositionLosesNothing) {
  for (const Case &k : held_cases()) {
    SCOPED_TRACE(k.what);
    const Str whole = iconvstr(api(), k.text, 64);
    for (size_t room = 0; room < whole.out.size(); ++room) {
      const Str part = iconvstr(api(), k.text, room);
      if (part.err != E2BIG) continue;
      const Str more = iconvstr(api(), k.text.substr(k.text.size() - part.in_left), 64);
      EXPECT_EQ(hex(part.out + more.out), hex(whole.out)) << "room " << room;
      EXPECT_EQ(more.in_left, whole.in_left) << "room " << room;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, IconvstrHeld, testing::Values(PRODUCTION, GENERIC), build_name);

}  // namespace
}  // namespace hkrel
