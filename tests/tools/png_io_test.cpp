// The PNG writer against an independent reader (libspng, CRCs checked):
// every shape the row filter and the chunking treat differently comes back
// pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/png_io.h"

namespace {

using vurir_tools::Picture;

// Each kind of content loads the encoder differently: noise hardly compresses, gradients vary
// along both axes, flat pictures repeat a single pixel.
enum class Content { kNoise, kGradient, kFlat };

Picture Make(std::uint32_t width, std::uint32_t height, Content content) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgba.resize(std::size_t{4} * width * height);
  // The seed is fixed, so the xorshift noise is the same on each run and a failure can be
  // repeated.
  std::uint32_t x = 0x12345678u;
  for (std::size_t i = 0; i < p.rgba.size(); ++i) {
    // The loop counts bytes, not pixels. With width 37, i = 150 is channel 2 of pixel 37, which is
    // column 0 of row 1.
    const std::size_t pixel = i / 4, column = pixel % width, row = pixel / width;
    switch (content) {
      case Content::kNoise:
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p.rgba[i] = static_cast<std::uint8_t>(x >> 24);
        break;
      case Content::kGradient:
        // Channels move differently, so every predictor of Paeth is chosen somewhere.
        p.rgba[i] = static_cast<std::uint8_t>(i % 4 == 0   ? column * 3 + row
                                              : i % 4 == 1 ? row * 5 - column
                                              : i % 4 == 2 ? (column ^ row)
                                                           : 255 - column / 2);
        break;
      case Content::kFlat:
        // Each pixel becomes 40 41 42 80 in hex, so the channels differ from one another but the
        // pixels do not.
        p.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0x80 : 0x40 + i % 4);
        break;
    }
  }
  return p;
}

struct Case {
  const char* name;
  std::uint32_t width, height;
  Content content;
};

class PngWriter : public ::testing::TestWithParam<Case> {};

TEST_P(PngWriter, ReadsBackExactly) {
  const Case& c = GetParam();
  const Picture picture = Make(c.width, c.height, c.content);
  std::vector<std::uint8_t> png;
  std::string error;
  // The ASSERT forms end the test here, since there is nothing to compare once encoding or
  // decoding has failed.
  ASSERT_TRUE(vurir_tools::EncodePng(picture, &png, &error)) << error;
  Picture back;
  ASSERT_TRUE(vurir_tools::DecodePng(png, 65535, &back, &error)) << error;
  EXPECT_EQ(back.width, picture.width);
  EXPECT_EQ(back.height, picture.height);
  // Compared as a bool, so a mismatch prints this short message and not the contents of two large
  // vectors.
  EXPECT_TRUE(back.rgba == picture.rgba) << "pixels differ";
  if (c.content == Content::kFlat) {
    // For the 512x512 case the pixels take 1,048,576 bytes, so the PNG has to stay below 20,971.
    EXPECT_LT(png.size(), picture.rgba.size() / 50) << "a flat picture barely compressed";
  }
}

// The last argument names each test after its Case, so the names must be unique and hold only
// characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PngWriter,
    ::testing::Values(
        Case{"OnePixel", 1, 1, Content::kNoise}, Case{"OneRow", 300, 1, Content::kGradient},
        Case{"OneColumn", 1, 300, Content::kGradient}, Case{"Odd", 37, 23, Content::kGradient},
        // Noise does not compress: several IDAT chunks.
        Case{"SeveralChunks", 600, 500, Content::kNoise},
        // Rows longer than the writer's 64 KiB band: one row at a time.
        Case{"WideRows", 16500, 3, Content::kGradient},
        Case{"Flat", 512, 512, Content::kFlat}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(PngWriterRefuses, EmptyAndShortPictures) {
  std::vector<std::uint8_t> png;
  std::string error;
  Picture empty;
  EXPECT_FALSE(vurir_tools::EncodePng(empty, &png, &error));
  Picture shortPixels = Make(8, 8, Content::kFlat);
  // 8x8 needs 256 bytes and 255 are left: a single missing byte must be enough for a refusal.
  shortPixels.rgba.resize(shortPixels.rgba.size() - 1);
  EXPECT_FALSE(vurir_tools::EncodePng(shortPixels, &png, &error));
}

}  // namespace
