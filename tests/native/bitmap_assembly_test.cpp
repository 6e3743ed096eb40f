// The BMP file image: exact bytes for the small cases, the refusals, and the
// ownership of the block handed to the host.
#include <gtest/gtest.h>

#include <squish.h>

#include "bitmap/bitmap_layout.h"
#include "fixtures.h"
#include "platform/native_seams.h"
#include "plugin/exports.h"

namespace {

using fixtures::Container;
using fixtures::ContainerSpec;
using fixtures::FileOf;
using fixtures::Texture;

// Assembles the value from single bytes because BMP fields are little-endian and often unaligned,
// such as bfSize at offset 2. Widening each byte before the shift keeps a high top byte out of the
// sign bit of an int.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint32_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

// Both numbers start at -1, a value the tests never expect, so an output the export failed to
// write shows up. bytes stays empty when the call is refused.
struct Result {
  std::int32_t code = -1;
  std::int32_t size = -1;
  std::vector<std::uint8_t> bytes;  // the whole block
};

// Calls OVRA_GetImage as a host does, checks the hand-over and frees the block.
Result GetImage(const std::vector<std::uint8_t>& fileBytes) {
  PluginFile file = FileOf(fileBytes);
  const std::size_t liveBefore = native_platform::LiveBlocks();
  // A recognisable non-null value: on failure the handle must still hold it, which shows that the
  // export left the caller's variable alone.
  HGLOBAL const sentinel = reinterpret_cast<HGLOBAL>(0x5EED);
  HGLOBAL handle = sentinel;
  Result r;
  r.code = OVRA_GetImage(&file, &handle, &r.size, 0);
  // A failed call must still set the size to 0, but must not touch the handle or leave a block
  // behind.
  if (r.code != 0) {
    EXPECT_EQ(handle, sentinel);
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(native_platform::LiveBlocks(), liveBefore);
    return r;
  }
  EXPECT_EQ(native_platform::LiveBlocks(), liveBefore + 1);
  EXPECT_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 0u) << "handed over locked";
  const std::size_t blockSize = GlobalSize(handle);
  // GlobalSize may report more than was asked for, so the general check is only a lower bound;
  // ExpectHeaders then demands the exact size.
  EXPECT_GE(blockSize, static_cast<std::size_t>(r.size));
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(handle));
  // The copy is taken before the block is unlocked and freed, so tests can inspect the bytes
  // afterwards.
  r.bytes.assign(p, p + blockSize);
  GlobalUnlock(handle);
  EXPECT_EQ(GlobalFree(handle), nullptr);
  EXPECT_EQ(native_platform::OutstandingLocks(), 0u);
  return r;
}

// Checks the 14-byte file header and the 40-byte info header, 54 bytes in all. The image size
// takes four bytes per pixel whatever bits says, so 4x4 gives 64 and a block of 118. A failed
// ASSERT here leaves only this helper; the calling test goes on.
void ExpectHeaders(const Result& r, std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
  const std::uint32_t image = 4 * width * height;
  ASSERT_EQ(r.code, 0);
  // Must hold before the fixed offsets below are read, as a refused call leaves bytes empty.
  ASSERT_EQ(r.bytes.size(), 54 + image);
  EXPECT_EQ(r.size, static_cast<std::int32_t>(54 + image));
  EXPECT_EQ(r.bytes[0], 'B');
  EXPECT_EQ(r.bytes[1], 'M');
  EXPECT_EQ(Get32(r.bytes, 2), 54 + image);  // bfSize
  EXPECT_EQ(Get32(r.bytes, 6), 0u);          // reserved
  EXPECT_EQ(Get32(r.bytes, 10), 54u);        // bfOffBits
  EXPECT_EQ(Get32(r.bytes, 14), 40u);        // biSize
  EXPECT_EQ(Get32(r.bytes, 18), width);
  EXPECT_EQ(Get32(r.bytes, 22), height);  // positive: first stored row first
  EXPECT_EQ(Get16(r.bytes, 26), 1u);
  EXPECT_EQ(Get16(r.bytes, 28), bits);
  EXPECT_EQ(Get32(r.bytes, 30), 0u);  // BI_RGB
  EXPECT_EQ(Get32(r.bytes, 34), image);
  // Resolution and colour counts, four 32-bit fields, all zero.
  for (std::size_t at = 38; at < 54; ++at) EXPECT_EQ(r.bytes[at], 0) << at;
}

// libsquish's own decoding, with red and blue exchanged: what the pixels must be.
std::vector<std::uint8_t> SquishBgra(const Container& c, int flag, int w, int h) {
  // squish writes w * h pixels of four bytes in RGBA order, also when the last blocks are only
  // partly covered.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(4 * w * h));
  squish::DecompressImage(rgba.data(), w, h, c.bytes.data() + c.pixelOffset, flag);
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  return rgba;
}

// The result must hold at least the 54 header bytes.
std::vector<std::uint8_t> Pixels(const Result& r) {
  return std::vector<std::uint8_t>(r.bytes.begin() + 54, r.bytes.end());
}

TEST(BitmapTest, Dxt1FourByFour) {
  for (bool be : {false, true}) {
    const Container c = Texture(be, {}, "DXT1", 4, 4);
    // A 4x4 DXT1 image is a single 8-byte block, so the decoder has no spare input to read.
    ASSERT_EQ(c.bytes.size(), c.tagOffset + 42 + 8u);  // file ends with the one block
    const Result r = GetImage(c.bytes);
    ExpectHeaders(r, 4, 4, 32);
    EXPECT_EQ(r.bytes.size(), 118u);
    EXPECT_EQ(Pixels(r), SquishBgra(c, squish::kDxt1, 4, 4));
  }
}

TEST(BitmapTest, Dxt5FiveByThreeWritesOnlyItsPixels) {
  // Two blocks; the block is exactly 114 bytes, so any write of the clipped
  // block parts would land outside it (the sanitizer builds see that).
  for (bool be : {false, true}) {
    // Width 5 needs two blocks and height 3 needs one: 2 x 16 = 32 bytes in. The output is 54 + 4
    // * 5 * 3 = 114 bytes.
    const Container c = Texture(be, {}, "DXT5", 5, 3);
    ASSERT_EQ(c.bytes.size(), c.tagOffset + 42 + 32u);
    const Result r = GetImage(c.bytes);
    ExpectHeaders(r, 5, 3, 32);
    EXPECT_EQ(r.bytes.size(), 114u);
    EXPECT_EQ(Pixels(r), SquishBgra(c, squish::kDxt5, 5, 3));
  }
}

TEST(BitmapTest, Dxt3MatchesLibsquish) {
  for (bool be : {false, true}) {
    // 9x6 takes 3 x 2 blocks, with one column used in the rightmost blocks and two rows in the
    // bottom ones, so clipping is tested in both directions.
    const Container c = Texture(be, {}, "DXT3", 9, 6);
    const Result r = GetImage(c.bytes);
    ExpectHeaders(r, 9, 6, 32);
    EXPECT_EQ(Pixels(r), SquishBgra(c, squish::kDxt3, 9, 6));
  }
}

// Compares each pixel with its source bytes, then the two bitmaps with each other: the container's
// byte order must leave no trace in the output.
TEST(BitmapTest, Rgba8ThreeByFiveIsReorderedToBgra) {
  std::vector<std::uint8_t> expected[2];
  for (bool be : {false, true}) {
    const Container c = Texture(be, {}, "RGBA8", 3, 5);
    ASSERT_EQ(c.bytes.size(), c.tagOffset + 43 + 60u);
    const Result r = GetImage(c.bytes);
    ExpectHeaders(r, 3, 5, 32);
    EXPECT_EQ(r.bytes.size(), 114u);
    const std::uint8_t* src = c.bytes.data() + c.pixelOffset;
    for (std::size_t i = 0; i < 15; ++i) {
      EXPECT_EQ(r.bytes[54 + 4 * i + 0], src[4 * i + 2]);
      EXPECT_EQ(r.bytes[54 + 4 * i + 1], src[4 * i + 1]);
      EXPECT_EQ(r.bytes[54 + 4 * i + 2], src[4 * i + 0]);
      EXPECT_EQ(r.bytes[54 + 4 * i + 3], src[4 * i + 3]);
    }
    expected[be] = r.bytes;
  }
  EXPECT_EQ(expected[0], expected[1]);
}

TEST(BitmapTest, Rgba8PixelBytesInBothByteOrders) {
  for (bool be : {false, true}) {
    // Four different channel values expose any wrong exchange. Only red and blue trade places;
    // reversing the whole pixel for big-endian files would give 44 33 22 11.
    const Container c =
        Texture(be, [](ContainerSpec& s) { s.pixels = {0x11, 0x22, 0x33, 0x44}; }, "RGBA8", 1, 1);
    const Result r = GetImage(c.bytes);
    ExpectHeaders(r, 1, 1, 32);
    EXPECT_EQ(Pixels(r), (std::vector<std::uint8_t>{0x33, 0x22, 0x11, 0x44}));
  }
}

TEST(BitmapTest, RedDxtPixelBecomesBlueGreenRedAlpha) {
  // One DXT1 block: colour 0 pure red (565: 0xF800), colour 1 black, all indices 0.
  const std::vector<std::uint8_t> block = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
  const Container c = Texture(false, [&](ContainerSpec& s) { s.pixels = block; }, "DXT1", 4, 4);
  const Result r = GetImage(c.bytes);
  ASSERT_EQ(r.code, 0);
  // Index 0 selects colour 0 for all 16 pixels, opaque red, which is stored as blue 0, green 0,
  // red 255, alpha 255.
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin() + static_cast<std::ptrdiff_t>(54 + 4 * i),
                                        r.bytes.begin() + static_cast<std::ptrdiff_t>(58 + 4 * i)),
              (std::vector<std::uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
  }
}

TEST(BitmapTest, FirstStoredRowComesFirst) {
  // Row 0 red, row 1 green, row 2 blue: the pixel area keeps that order.
  std::vector<std::uint8_t> pixels;
  for (int row : {0, 1, 2}) {
    for (int x = 0; x < 2; ++x) {
      // Alpha 200 shows that the stored alpha is carried over and not forced to 255.
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(row == 0 ? 255 : 0),
                                   static_cast<std::uint8_t>(row == 1 ? 255 : 0),
                                   static_cast<std::uint8_t>(row == 2 ? 255 : 0), 200});
    }
  }
  const Container c = Texture(true, [&](ContainerSpec& s) { s.pixels = pixels; }, "RGBA8", 2, 3);
  const Result r = GetImage(c.bytes);
  ExpectHeaders(r, 2, 3, 32);
  EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin() + 54, r.bytes.begin() + 58),
            (std::vector<std::uint8_t>{0, 0, 255, 200}));  // red, first
  EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.end() - 4, r.bytes.end()),
            (std::vector<std::uint8_t>{255, 0, 0, 200}));  // blue, last
}

TEST(BitmapTest, EmptyTexturesGiveHeaderOnlyBitmaps) {
  for (const char* tag : {"DXT1", "RGBA8"}) {
    // One zero dimension is enough to empty the image, yet the other must still appear in the
    // header: 7x0 reports width 7.
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 5}, {7, 0}, {0, 0}}) {
      // No pixel bytes at all: nothing is read, so nothing is missing.
      Container c = Texture(false, [](ContainerSpec& s) { s.pixels.clear(); }, tag, w, h);
      // Cuts the file 30 bytes ahead of the pixel offset, so an empty image must succeed even when
      // that offset lies past the end of the file.
      c.bytes.resize(c.pixelOffset - 30);
      const Result r = GetImage(c.bytes);
      ExpectHeaders(r, w, h, 32);
      EXPECT_EQ(r.bytes.size(), 54u);
    }
  }
}

// An empty file, four lone bytes and the tag DXT2 all count as success with a bare header. The bit
// count of 0 tells this result from an empty texture, which reports 32.
TEST(BitmapTest, NoTextureGivesTheBareHeader) {
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'R', 'Y', 'H', 'P'},
        Texture(false, {}, "DXT2").bytes}) {
    const Result r = GetImage(bytes);
    ASSERT_EQ(r.code, 0);
    // Starts from zeros and sets only low bytes, which is enough because the nonzero little-endian
    // fields are all below 256.
    std::vector<std::uint8_t> expected(54, 0);
    expected[0] = 'B';
    expected[1] = 'M';
    expected[2] = 54;
    expected[10] = 54;
    expected[14] = 40;
    expected[26] = 1;  // biPlanes; width, height, bit count and image size stay 0
    EXPECT_EQ(r.bytes, expected);
    EXPECT_EQ(r.size, 54);
  }
}

TEST(BitmapTest, SuccessHandsOverOneUnlockedBlockThatOnlyTheCallerFrees) {
  const Container c = Texture(false, {}, "DXT1", 8, 8);
  PluginFile file = FileOf(c.bytes);
  HGLOBAL handle = nullptr;
  std::int32_t size = 0;
  native_platform::StartCallLog();
  // Calls the export directly, because the GetImage helper locks and frees the block itself and
  // would add to the log.
  ASSERT_EQ(OVRA_GetImage(&file, &handle, &size, 0xFFFFFFFF), 0);
  native_platform::StopCallLog();
  const auto log = native_platform::CallLog();
  ASSERT_EQ(log.size(), 3u);
  // Exactly one allocation, sized for 8 x 8 x 4 = 256 pixel bytes plus the headers. The lock and
  // unlock that follow must balance before the host gets the handle.
  EXPECT_EQ(log[0], (native_platform::CallRecord{native_platform::Call::kAlloc, handle,
                                                 54 + 256, GMEM_MOVEABLE | GMEM_ZEROINIT}));
  EXPECT_EQ(log[1].call, native_platform::Call::kLock);
  EXPECT_EQ(log[2].call, native_platform::Call::kUnlock);
  EXPECT_EQ(GlobalFlags(handle), 0u);
  EXPECT_EQ(GlobalSize(handle), static_cast<std::size_t>(size));
  GlobalFree(handle);
}

TEST(BitmapTest, AllocationFailureHoldsNothing) {
  const Container c = Texture(true, {}, "DXT5", 4, 4);
  // Must be armed right before the call, since it applies to the next allocation whoever makes it.
  native_platform::FailNextAllocation();
  const Result r = GetImage(c.bytes);  // checks size 0, handle untouched, nothing live
  EXPECT_EQ(r.code, 1);
}

// Refusals happen before any allocation: no GlobalAlloc call at all.
struct RefusalCase {
  const char* name;
  const char* tag;
  std::uint32_t width, height;
  std::int64_t pixelBytesDelta;  // pixel bytes present relative to what is needed
  std::int32_t expected;
};

// Names the case in test output (gtest would otherwise print its raw bytes).
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Runs each row of kRefusals as a test of its own, so a failure names the case.
class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusesOrDecodesWithoutReadingPastTheFile) {
  const RefusalCase& k = GetParam();
  for (bool be : {false, true}) {
    Container c = Texture(be, {}, k.tag, k.width, k.height);
    // Signed arithmetic, so that a negative delta shortens the file and does not wrap. For DXT5 at
    // 5x5, four blocks make 64 pixel bytes and a delta of -16 leaves 48.
    const std::int64_t keep = static_cast<std::int64_t>(c.bytes.size()) + k.pixelBytesDelta;
    c.bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(keep, c.tagOffset + 6)));
    native_platform::StartCallLog();
    const Result r = GetImage(c.bytes);
    native_platform::StopCallLog();
    EXPECT_EQ(r.code, k.expected);
    // Only refusals must leave the log empty; a complete file does allocate.
    if (k.expected != 0) {
      EXPECT_TRUE(native_platform::CallLog().empty());
    }

    // The information is reported all the same.
    PluginFile file = FileOf(c.bytes);
    ImageInfo info{};
    OVRA_GetImageInfo(&file, &info);
    // Unary plus yields a plain value, so EXPECT_EQ does not bind a reference to the structure's
    // field.
    EXPECT_EQ(+info.width, static_cast<std::uint16_t>(k.width));
    EXPECT_EQ(+info.fileSize, c.bytes.size());
  }
}

// Complete rows sit beside short ones to pin the limit to the exact byte: RGBA8 at 3x2 needs 24
// bytes, passes with 24 and is refused with 23 or 12.
const RefusalCase kRefusals[] = {
    {"DXT1 complete", "DXT1", 8, 4, 0, 0},
    {"DXT1 one byte short", "DXT1", 8, 4, -1, 1},
    {"DXT5 one block short", "DXT5", 5, 5, -16, 1},
    {"DXT3 without any blocks", "DXT3", 4, 4, -16, 1},
    {"RGBA8 complete", "RGBA8", 3, 2, 0, 0},
    {"RGBA8 one byte short", "RGBA8", 3, 2, -1, 1},
    {"RGBA8 a row short", "RGBA8", 3, 2, -12, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& p) {
                           // gtest takes only letters, digits and underscores in these names, and
                           // the case names contain spaces.
                           return fixtures::Printable(p.param.name);
                         });

// The size is reported through a signed 32-bit value, which sets the limit. 9626 x 55773 is
// 536870898 pixels, or 2147483592 bytes; with 54 header bytes that is one below the maximum of
// 2147483647.
TEST(BitmapSizeTest, TheBlockMayReachInt32MaxButNotPassIt) {
  BitmapSizes sizes{};
  // 9626 x 55773 is the largest pixel count whose block still fits.
  ASSERT_TRUE(ComputeBitmapSizes(9626, 55773, 32, &sizes));
  EXPECT_EQ(sizes.blockSize, 2147483646u);
  EXPECT_EQ(sizes.imageSize + 54, 2147483646u);
  EXPECT_EQ(sizes.stride, 9626u * 4);
  // 8650 x 62066 is the smallest pixel count one past it.
  EXPECT_FALSE(ComputeBitmapSizes(8650, 62066, 32, &sizes));
  EXPECT_FALSE(ComputeBitmapSizes(65535, 65535, 32, &sizes));
  // Zero dimensions and zero bits are valid input and give just the headers.
  ASSERT_TRUE(ComputeBitmapSizes(0, 0, 0, &sizes));
  EXPECT_EQ(sizes.blockSize, 54u);
  EXPECT_EQ(sizes.stride, 0u);
}

TEST(BitmapSizeTest, OversizedTexturesAreRefusedBeforeAllocating) {
  // Dimensions past the cap, with a file far too short for them anyway.
  const Container c = Texture(false, [](ContainerSpec& s) { s.pixels.resize(64); }, "DXT1", 65535, 65535);
  native_platform::StartCallLog();
  const Result r = GetImage(c.bytes);
  native_platform::StopCallLog();
  // A short file gives the same code 1, so the empty call log is what shows that no allocation of
  // this size was tried.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(native_platform::CallLog().empty());
}

}  // namespace
