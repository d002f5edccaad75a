// The text builders every pair's tests use know each encoding a pair names,
// and stop at one they do not know instead of reading it as Big5.
#include <gtest/gtest.h>

#include "support/module.h"
#include "support/text.h"

namespace hk {
namespace {

TEST(TextBuilders, KnowEveryPairsEncodings) {
  for (const std::string &pair : Pairs()) {
    const Enc from = FromEnc(pair), to = ToEnc(pair);
    EXPECT_NE(from == Enc::Big5, to == Enc::Big5) << pair << ": one side is Big5-HKSCS-2008";
    EXPECT_EQ(Decodes(pair), from == Enc::Big5) << pair;
  }
}

TEST(TextBuildersDeathTest, UnknownEncodingStopsNamingIt) {
  EXPECT_DEATH(FromEnc("UTF-16BE@BIG5-HKSCS2008"), "no text builder for the encoding \"UTF-16BE\"");
  EXPECT_DEATH(ToEnc("BIG5-HKSCS2008@UCS-2"), "no text builder for the encoding \"UCS-2\"");
  EXPECT_DEATH(EncOf("BIG5HKSCS2008"), "\"BIG5HKSCS2008\"");
}

}  // namespace
}  // namespace hk
