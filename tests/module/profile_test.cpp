// The Big5 profiles through the pairs: every code each one touches, against
// the WHATWG index file read here with the Encoding Standard's Big5 decoder
// algorithm, and the user-defined-area rule enumerated here row by row;
// profile off is the bytes of a conversion that never had one.
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "generic_iconv/report.h"
#include "support/conversion.h"
#include "support/text.h"

namespace hk {
namespace {

using Cps = std::vector<uint32_t>;

// The index file: pointer to code point.
const std::map<uint32_t, uint32_t> &WebIndex() {
  static const std::map<uint32_t, uint32_t> index = [] {
    std::map<uint32_t, uint32_t> m;
    std::ifstream f(HK_SOURCE_DIR "/data/index-big5.txt");
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      uint32_t pointer = 0;
      std::string cp;
      fields >> pointer >> cp;
      m[pointer] = static_cast<uint32_t>(std::stoul(cp, nullptr, 16));
    }
    return m;
  }();
  return index;
}

// The Encoding Standard's Big5 decoder on one two-byte code: its code
// points, none where it reports an error.
Cps WebDecode(unsigned lead, unsigned trail) {
  const unsigned offset = trail < 0x7F ? 0x40 : 0x62;
  if (lead < 0x81 || lead > 0xFE || !((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) return {};
  const uint32_t pointer = (lead - 0x81) * 157 + (trail - offset);
  switch (pointer) {
    case 1133: return {0x00CA, 0x0304};
    case 1135: return {0x00CA, 0x030C};
    case 1164: return {0x00EA, 0x0304};
    case 1166: return {0x00EA, 0x030C};
    default: break;
  }
  const auto it = WebIndex().find(pointer);
  if (it == WebIndex().end()) return {};
  return {it->second};
}

// The user-defined areas in their order, each row by row, to U+E000 on.
const std::map<uint32_t, uint32_t> &EudcRule() {
  static const std::map<uint32_t, uint32_t> rule = [] {
    std::map<uint32_t, uint32_t> m;
    uint32_t cp = 0xE000;
    const std::pair<uint32_t, uint32_t> areas[] = {
        {0xFA40, 0xFEFE}, {0x8E40, 0xA0FE}, {0x8140, 0x8DFE}, {0xC6A1, 0xC8FE}};
    for (const auto &[first, last] : areas)
      for (uint32_t lead = first >> 8; lead <= last >> 8; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
          const uint32_t code = lead << 8 | trail;
          if ((trail > 0x7E && trail < 0xA1) || code < first) continue;
          m[code] = cp++;
        }
    EXPECT_EQ(cp, 0xF849u);
    return m;
  }();
  return rule;
}

std::string Code(uint32_t code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

// Every well-formed two-byte code.
std::vector<uint32_t> AllCodes() {
  std::vector<uint32_t> v;
  for (uint32_t lead = 0x81; lead <= 0xFE; ++lead)
    for (uint32_t trail = 0x40; trail <= 0xFE; ++trail)
      if (trail <= 0x7E || trail >= 0xA1) v.push_back(lead << 8 | trail);
  return v;
}

int SetProfile(Conv &c, int profile) { return c.Ctl(ICV_CTL_SET_PROFILE, &profile); }

class Profile : public ModuleTest {
 protected:
  std::string Out(const Cps &cps) const { return Encode(ToEnc(GetParam().pair), cps); }
  std::string In(const Cps &cps) const { return Encode(FromEnc(GetParam().pair), cps); }
};

class DecodingProfile : public Profile {
 protected:
  // Each code followed by '|', alone, with illegal input as IL-- strings.
  std::map<uint32_t, std::string> DecodeEach(int profile) {
    std::map<uint32_t, std::string> out;
    Conv c(m(), ILLEGAL_REPLACE_HEX);
    EXPECT_EQ(SetProfile(c, profile), 0);
    for (uint32_t code : AllCodes()) out[code] = c.Run(Code(code) + "|").out;
    return out;
  }
  // The same codes in one text through one call: the fast run's changes of hand.
  std::string DecodeAll(Conv &c) {
    std::string text;
    for (uint32_t code : AllCodes()) text += Code(code) + "|";
    return c.Run(text, 16 * text.size()).out;
  }
  std::map<uint32_t, std::string> Strict() {
    static std::map<std::string, std::map<uint32_t, std::string>> strict;
    auto &s = strict[GetParam().path()];
    if (s.empty()) s = DecodeEach(0);
    return s;
  }
  // Whether Big5-HKSCS-2008 reads no character for the code.
  bool Lacks(const std::string &strict) const {
    return strict.find(Out({'I', 'L', '-', '-'})) != std::string::npos || strict == Out({0xFFFD, '|'});
  }
  // Checks each code's reading against the model and the whole text
  // against the codes one by one; returns the codes that differ from strict.
  size_t Check(int profile, const std::map<uint32_t, std::string> &expected) {
    const auto got = DecodeEach(profile);
    const auto strict = Strict();
    size_t changed = 0;
    std::string all;
    for (const auto &[code, out] : got) {
      SCOPED_TRACE(Show(Code(code)));
      EXPECT_EQ(Show(out), Show(expected.at(code)));
      changed += out != strict.at(code);
      all += out;
    }
    Conv c(m(), ILLEGAL_REPLACE_HEX);
    EXPECT_EQ(SetProfile(c, profile), 0);
    EXPECT_EQ(DecodeAll(c), all);
    return changed;
  }
};

TEST_P(DecodingProfile, WebReadsWhatBig5HkscsLacksAsTheIndexDoes) {
  std::map<uint32_t, std::string> expected = Strict();
  for (auto &[code, out] : expected) {
    const Cps web = WebDecode(code >> 8, code & 0xFF);
    if (Lacks(out) && !web.empty()) out = Out(web) + Out({'|'});
  }
  EXPECT_EQ(Check(ICV_PROFILE_WEB, expected), 131u);
  // The euro, a control picture, a duplicate of the older set, a U+FFFD placeholder.
  Conv c(m(), 0);
  SetProfile(c, ICV_PROFILE_WEB);
  EXPECT_EQ(Show(c.Run(H("A3 E1 A3 C0 8E 69 A1 5A")).out), Show(Out({0x20AC, 0x2400, 0x7BB8, 0x2574})));
}

TEST_P(DecodingProfile, WebReadingsAreTheEncodingStandardsDecoderWhereverItReadsACharacter) {
  std::map<uint32_t, std::string> expected = Strict();
  size_t differing = 0;
  for (auto &[code, out] : expected) {
    const Cps web = WebDecode(code >> 8, code & 0xFF);
    if (web.empty()) continue;
    const std::string reading = Out(web) + Out({'|'});
    differing += !Lacks(out) && out != reading;
    out = reading;
  }
  EXPECT_EQ(differing, 11u);
  EXPECT_EQ(Check(ICV_PROFILE_WEB_READINGS, expected), 131u + 11u);
  Conv c(m(), 0);
  SetProfile(c, ICV_PROFILE_WEB);
  EXPECT_EQ(Show(c.Run(H("A1 45")).out), Show(Out({0x2022})));
  SetProfile(c, ICV_PROFILE_WEB_READINGS);
  EXPECT_EQ(Show(c.Run(H("A1 45")).out), Show(Out({0x2027})));
}

TEST_P(DecodingProfile, EudcReadsEveryUnassignedCodeOfTheAreasAsItsPrivateUsePoint) {
  std::map<uint32_t, std::string> expected = Strict();
  size_t unassigned = 0;
  for (const auto &[code, cp] : EudcRule()) {
    if (!Lacks(expected[code])) continue;
    expected[code] = Out({cp, '|'});
    ++unassigned;
  }
  EXPECT_EQ(Check(ICV_PROFILE_EUDC, expected), unassigned);
  // Lead 81 is none of Big5-HKSCS-2008's; 8740 is, and stays its character.
  Conv c(m(), 0);
  SetProfile(c, ICV_PROFILE_EUDC);
  EXPECT_EQ(Show(c.Run(H("81 40 87 40 C8 F4")).out), Show(Out({0xEEB8, 0x43F0, 0xF83E})));
  EXPECT_EQ(EudcRule().at(0xC8F4), 0xF83Eu);
  EXPECT_EQ(EudcRule().at(0x8740), 0xF266u);
  EXPECT_EQ(EudcRule().at(0x8862), 0xF325u);
}

// Both: a code both read is the web's character, not a private-use point.
TEST_P(DecodingProfile, WebAndEudcTogether) {
  std::map<uint32_t, std::string> expected = Strict();
  for (auto &[code, out] : expected) {
    if (!Lacks(out)) continue;
    const Cps web = WebDecode(code >> 8, code & 0xFF);
    const auto rule = EudcRule().find(code);
    if (!web.empty()) out = Out(web) + Out({'|'});
    else if (rule != EudcRule().end()) out = Out({rule->second, '|'});
  }
  Check(ICV_PROFILE_WEB | ICV_PROFILE_EUDC, expected);
  Conv c(m(), 0);
  SetProfile(c, ICV_PROFILE_WEB | ICV_PROFILE_EUDC);
  EXPECT_EQ(Show(c.Run(H("8E 69 FA 5F C6 CF")).out), Show(Out({0x7BB8, 0x5029, 0x5EF4})));
}

// The composite codes are two code points under every profile.
TEST_P(DecodingProfile, CompositesStayLetterAndMark) {
  for (int p : {0, ICV_PROFILE_WEB, ICV_PROFILE_WEB_READINGS, ICV_PROFILE_EUDC, 7}) {
    SCOPED_TRACE(p);
    Conv c(m(), 0);
    ASSERT_EQ(SetProfile(c, p), 0);
    EXPECT_EQ(Show(c.Run(H("88 62 88 64 88 A3 88 A5")).out),
              Show(Out({0xCA, 0x304, 0xCA, 0x30C, 0xEA, 0x304, 0xEA, 0x30C})));
  }
}

// A profile set and cleared again leaves the bytes of a conversion that never had one.
TEST_P(DecodingProfile, OffIsTodaysBytes) {
  Conv fresh(m(), ILLEGAL_REPLACE_HEX);
  Conv cleared(m(), ILLEGAL_REPLACE_HEX);
  ASSERT_EQ(SetProfile(cleared, 7), 0);
  ASSERT_EQ(SetProfile(cleared, 0), 0);
  EXPECT_EQ(DecodeAll(fresh), DecodeAll(cleared));
}

class EncodingProfile : public Profile {};

TEST_P(EncodingProfile, EudcWritesEveryPrivateUsePointOfTheRuleAsItsCode) {
  std::map<uint32_t, uint32_t> code_of;
  for (const auto &[code, cp] : EudcRule()) code_of[cp] = code;
  ASSERT_EQ(code_of.size(), 0xF849u - 0xE000u);
  Conv off(m(), 0);
  Conv on(m(), 0);
  ASSERT_EQ(SetProfile(on, ICV_PROFILE_EUDC), 0);
  Cps all;
  std::string all_out;
  size_t had_codes = 0;
  for (const auto &[cp, code] : code_of) {
    SCOPED_TRACE(cp);
    const std::string today = off.Run(In({cp})).out;
    EXPECT_EQ(Show(on.Run(In({cp})).out), Show(Code(code)));
    // The composites' private-use points already have their codes, the same ones.
    if (today != "?") {
      EXPECT_EQ(Show(today), Show(Code(code)));
      ++had_codes;
    }
    all.push_back(cp);
    all.push_back('a');
    all_out += Code(code) + "a";
  }
  EXPECT_EQ(had_codes, 4u);
  Conv whole(m(), 0);
  SetProfile(whole, ICV_PROFILE_EUDC);
  EXPECT_EQ(whole.Run(In(all), 4 * all.size()).out, all_out);
  // Outside the rule's range nothing changes; the web profile never encodes.
  for (uint32_t cp : {0xF849u, 0xF8FFu, 0xE000u}) {
    SCOPED_TRACE(cp);
    Conv web(m(), 0);
    SetProfile(web, ICV_PROFILE_WEB_READINGS);
    EXPECT_EQ(web.Run(In({cp})).out, off.Run(In({cp})).out);
  }
  EXPECT_EQ(on.Run(In({0xF849})).out, "?");
}

TEST_P(EncodingProfile, OffIsTodaysBytes) {
  Cps all;
  for (uint32_t cp = 0xDF00; cp < 0xF900; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) all.push_back(cp);
  Conv fresh(m(), 0);
  Conv cleared(m(), 0);
  SetProfile(cleared, 7);
  SetProfile(cleared, 0);
  EXPECT_EQ(fresh.Run(In(all), 4 * all.size()).out, cleared.Run(In(all), 4 * all.size()).out);
}

// The requests: what they take, what describe and the flags say.
TEST_P(Profile, RequestsAndDescribe) {
  Conv c(m(), NON_ID_TRANSLITERATE);
  int p = -1;
  ASSERT_EQ(c.Ctl(ICV_CTL_GET_PROFILE, &p), 0);
  EXPECT_EQ(p, 0);
  for (int bad : {8, -1, 0x100}) {
    errno = 0;
    EXPECT_EQ(SetProfile(c, ICV_PROFILE_EUDC | bad), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  ASSERT_EQ(c.Ctl(ICV_CTL_GET_PROFILE, &p), 0);
  EXPECT_EQ(p, 0);
  ASSERT_EQ(SetProfile(c, ICV_PROFILE_WEB_READINGS | ICV_PROFILE_EUDC), 0);
  ASSERT_EQ(c.Ctl(ICV_CTL_GET_PROFILE, &p), 0);
  EXPECT_EQ(p, ICV_PROFILE_WEB | ICV_PROFILE_WEB_READINGS | ICV_PROFILE_EUDC);  // the readings imply the web
  EXPECT_EQ(c.Flags(), NON_ID_TRANSLITERATE | PROFILE_WEB | PROFILE_WEB_READINGS | PROFILE_EUDC);
  icv_description d{};
  d.size = sizeof d;
  ASSERT_EQ(m().iconvctl(c.cd(), ICV_CTL_DESCRIBE, &d), 0);
  EXPECT_EQ(d.profile, 7u);
  ASSERT_EQ(SetProfile(c, ICV_PROFILE_EUDC), 0);
  ASSERT_EQ(m().iconvctl(c.cd(), ICV_CTL_DESCRIBE, &d), 0);
  EXPECT_EQ(d.profile, unsigned{ICV_PROFILE_EUDC});
  EXPECT_EQ(c.Flags(), NON_ID_TRANSLITERATE | PROFILE_EUDC);
}

icv_report Report(const Module &m, void *cd, int which) {
  icv_report r{};
  r.size = sizeof r;
  EXPECT_EQ(m.iconvctl(cd, which, &r), 0);
  return r;
}

// Counts and first places of what each profile let through, per call and per stream.
TEST_P(Profile, ReportCountsEachProfile) {
  Conv c(m(), 0);
  ASSERT_EQ(SetProfile(c, ICV_PROFILE_WEB | ICV_PROFILE_EUDC), 0);
  const bool dec = Decodes(GetParam().pair);
  // Decoding: "ab", the euro, "c", 8140 (U+EEB8), the euro, 8140, and a
  // code Big5-HKSCS-2008 has. Encoding: "ab", U+E000 twice, U+F325 (a code of
  // the table) and U+EEB8.
  const std::string first = dec ? "ab" + H("A3 E1") + "c" + H("81 40") : In({'a', 'b', 0xE000, 'c', 0xF325});
  const std::string second = dec ? H("A3 E1 81 40 A4 40") : In({0xE000, 0xEEB8});
  const Call a = c.Run(first);
  ASSERT_FALSE(a.failed());
  icv_report r = Report(m(), c.cd(), ICV_CTL_REPORT_CALL);
  const size_t unit = FromEnc(GetParam().pair) == Enc::Ucs4be ? 4 : 1;
  const size_t out_unit = ToEnc(GetParam().pair) == Enc::Ucs4be ? 4 : 1;
  if (dec) {
    EXPECT_EQ(r.web, 1u);
    EXPECT_EQ(r.first_web.in_offset, 2u);
    EXPECT_EQ(r.first_web.out_offset, 2u * out_unit);
    EXPECT_EQ(r.first_web.code_point, 0x20ACu);
    EXPECT_EQ(r.first_web.len, 2u);
    EXPECT_EQ(Show(std::string(r.first_web.bytes, r.first_web.bytes + 2)), Show(H("A3 E1")));
    EXPECT_EQ(r.eudc, 1u);
    EXPECT_EQ(r.first_eudc.in_offset, 5u);
    EXPECT_EQ(r.first_eudc.code_point, 0xEEB8u);
  } else {
    EXPECT_EQ(r.web, 0u);
    EXPECT_EQ(r.eudc, 1u);
    EXPECT_EQ(r.first_eudc.in_offset, 2u * unit);
    EXPECT_EQ(r.first_eudc.out_offset, 2u);
    EXPECT_EQ(r.first_eudc.code_point, 0xE000u);
    EXPECT_EQ(r.first_eudc.len, unit == 4 ? 4u : 3u);
  }
  EXPECT_EQ(r.lacking + r.illegal, 0u);
  ASSERT_FALSE(c.Run(second).failed());
  r = Report(m(), c.cd(), ICV_CTL_REPORT_CALL);
  EXPECT_EQ(r.web, dec ? 1u : 0u);
  EXPECT_EQ(r.eudc, dec ? 1u : 2u);
  EXPECT_EQ(r.first_eudc.in_offset, dec ? 2u : 0u);
  const icv_report s = Report(m(), c.cd(), ICV_CTL_REPORT_STREAM);
  EXPECT_EQ(s.web, dec ? 2u : 0u);
  EXPECT_EQ(s.eudc, dec ? 2u : 3u);
  EXPECT_EQ(s.first_eudc.in_offset, dec ? 5u : 2u * unit);
  if (dec) {
    EXPECT_EQ(s.first_web.in_offset, 2u);
  }
  // A call without them counts none.
  ASSERT_FALSE(c.Run(In({'x'})).failed());
  r = Report(m(), c.cd(), ICV_CTL_REPORT_CALL);
  EXPECT_EQ(r.web + r.eudc, 0u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, DecodingProfile, ::testing::ValuesIn(DecodingTargets()), TargetName);
INSTANTIATE_TEST_SUITE_P(Pairs, EncodingProfile, ::testing::ValuesIn(EncodingTargets()), TargetName);
INSTANTIATE_TEST_SUITE_P(Pairs, Profile, ::testing::ValuesIn(AllPairTargets()), TargetName);

}  // namespace
}  // namespace hk
