// Real pixels: DDS files that nvcompress and ImageMagick made from real
// photographs, put into containers of both byte orders, through OVRA_GetImage;
// judged against libsquish (exactly) and ImageMagick's decoder (within the
// tolerance). The fixtures are made at build time by make_fixtures.sh.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/native_seams.h"
#include "tests/pixels/pixel_fixtures.h"

namespace {

const std::string kDir = PIXELS_FIXTURE_DIR;

struct Case {
  pixels::Fixture fixture;
  bool bigEndian;
};

std::vector<pixels::Fixture> FixturesOf(std::initializer_list<pixels::FixtureKind> kinds) {
  std::vector<pixels::Fixture> out;
  for (const pixels::Fixture& f : pixels::ReadManifest(kDir)) {
    if (std::find(kinds.begin(), kinds.end(), f.kind) != kinds.end()) out.push_back(f);
  }
  return out;
}

std::vector<Case> CasesOf(std::initializer_list<pixels::FixtureKind> kinds) {
  std::vector<Case> out;
  for (const pixels::Fixture& f : FixturesOf(kinds)) {
    out.push_back({f, false});
    out.push_back({f, true});
  }
  return out;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.fixture.file << (c.bigEndian ? " in a big-endian container" : " in a little-endian container");
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return pixels::NameOf(info.param.fixture) + (info.param.bigEndian ? "_be" : "_le");
}

void Report(const pixels::Failures& failures) {
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

// Every call must leave no lock behind and, once the host has freed the
// block, nothing alive: the native layer counts both exactly.
class PixelsThroughGetImage : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { liveBefore_ = native_platform::LiveBlocks(); }
  void TearDown() override {
    EXPECT_EQ(native_platform::OutstandingLocks(), 0u);
    EXPECT_EQ(native_platform::LiveBlocks(), liveBefore_);
  }

 private:
  std::size_t liveBefore_ = 0;
};

using DdsPixels = PixelsThroughGetImage;
using Rgba8Pixels = PixelsThroughGetImage;
using RowOrder = PixelsThroughGetImage;

TEST_P(DdsPixels, MatchLibsquishExactlyAndImageMagickClosely) {
  Report(pixels::CheckDds(&OVRA_GetImage, kDir, GetParam().fixture, GetParam().bigEndian));
}

TEST_P(Rgba8Pixels, AreTheSourceBytesReordered) {
  Report(pixels::CheckRgba(&OVRA_GetImage, kDir, GetParam().fixture, GetParam().bigEndian));
}

TEST_P(RowOrder, FirstStoredRowFollowsTheHeaders) {
  Report(pixels::CheckRows(&OVRA_GetImage, kDir, GetParam().fixture, GetParam().bigEndian));
}

INSTANTIATE_TEST_SUITE_P(Photos, DdsPixels, testing::ValuesIn(CasesOf({pixels::FixtureKind::kDds})),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Photos, Rgba8Pixels,
                         testing::ValuesIn(CasesOf({pixels::FixtureKind::kRgba})), CaseName);
INSTANTIATE_TEST_SUITE_P(Rows, RowOrder,
                         testing::ValuesIn(CasesOf({pixels::FixtureKind::kRowsRgba,
                                                    pixels::FixtureKind::kRowsDds})),
                         CaseName);

// The ImageMagick comparison is worth something only if it fails for the
// faults it is there to catch.
TEST(PixelComparison, CatchesSwapFlipShiftAndLostAlpha) {
  for (const pixels::Fixture& f : FixturesOf({pixels::FixtureKind::kDds})) {
    Report(pixels::CheckFaultsCaught(kDir, f));
  }
}

// An empty or partial fixture set would make the suites above pass by
// running little or nothing.
TEST(PixelFixtures, CoverEveryEncodingAndOddSizes) {
  std::set<std::string> fourccs;
  std::set<pixels::FixtureKind> kinds;
  bool oddWidth = false, oddHeight = false, single = false;
  for (const pixels::Fixture& f : pixels::ReadManifest(kDir)) {
    kinds.insert(f.kind);
    if (!f.fourcc.empty()) fourccs.insert(f.fourcc);
    oddWidth |= f.width % 4 != 0;
    oddHeight |= f.height % 4 != 0;
    single |= f.width == 1 && f.height == 1;
  }
  EXPECT_EQ(fourccs, (std::set<std::string>{"DXT1", "DXT3", "DXT5"}));
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_TRUE(oddWidth && oddHeight && single);
}

}  // namespace
