// The thumbnail core natively: sizes, the area average against an
// independent floating-point one, the whole path against the plug-in's own
// BMP, and the same refusals as the plug-in on every committed fuzz input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "tests/thumbnails/plugin_picture.h"
#include "tests/thumbnails/reference.h"
#include "thumbnails/thumbnail_core.h"
#include "tools/container_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using thumbnail_reference::Picture;

struct FitCase {
  std::uint32_t w, h, cx, tw, th;
};

const FitCase kFitCases[] = {
      {4096, 4096, 256, 256, 256}, {4096, 2048, 256, 256, 128}, {2048, 4096, 256, 128, 256},
      {381, 285, 96, 96, 72},      {285, 381, 96, 72, 96},      {1000, 3, 96, 96, 1},
      {3, 1000, 32, 1, 32},        {100, 50, 1024, 100, 50},    {256, 256, 256, 256, 256},
      {257, 129, 256, 256, 128},   {1, 1, 32, 1, 1},            {65535, 65535, 1, 1, 1},
      {300, 100, 200, 200, 67},
};

TEST(ThumbnailSize, LongerSideAtMostCxAspectKeptNeverEnlarged) {
  for (const FitCase& c : kFitCases) {
    const thumbnails::Size s = thumbnails::FitWithin(c.w, c.h, c.cx);
    EXPECT_EQ(s.width, c.tw) << c.w << "x" << c.h << " at " << c.cx;
    EXPECT_EQ(s.height, c.th) << c.w << "x" << c.h << " at " << c.cx;
  }
}

Bytes Random(std::size_t n, unsigned seed) {
  std::minstd_rand rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Rows given in stored order come out averaged, swapped to BGRA and flipped.
TEST(AreaDownscaler, MatchesFloatingPointAreaMeans) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
  };
  const Case cases[] = {{1, 1, 1, 1},     {7, 5, 3, 2},     {5, 3, 5, 3},   {64, 64, 32, 32},
                        {257, 129, 96, 48}, {1000, 3, 96, 1}, {3, 1000, 1, 96}, {97, 61, 13, 11},
                        {640, 480, 1, 1},
                        // The largest area with 32-bit sums, and the first beyond.
                        {4096, 4096, 96, 96}, {4097, 4096, 32, 31}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    const Bytes rgba = Random(std::size_t{4} * c.sw * c.sh, seed++);
    Bytes out(std::size_t{4} * c.tw * c.th, 0xCD);
    thumbnails::AreaDownscaler scaler;
    ASSERT_TRUE(scaler.Start({c.sw, c.sh}, {c.tw, c.th}, out.data(), std::size_t{4} * c.tw));
    for (std::uint32_t y = 0; y < c.sh; ++y) scaler.AddRow(rgba.data() + std::size_t{4} * c.sw * y);

    // The same source as a viewer shows it: last stored row on top, BGRA.
    Picture shown{c.sw, c.sh, Bytes(rgba.size())};
    for (std::uint32_t y = 0; y < c.sh; ++y) {
      for (std::uint32_t x = 0; x < c.sw; ++x) {
        const std::uint8_t* p = &rgba[(std::size_t{c.sh - 1 - y} * c.sw + x) * 4];
        std::uint8_t* q = &shown.bgra[(std::size_t{y} * c.sw + x) * 4];
        q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
      }
    }
    const Picture want = thumbnail_reference::AreaAverage(shown, c.tw, c.th);
    EXPECT_EQ(thumbnail_reference::Compare(out.data(), want), "")
        << c.sw << "x" << c.sh << " to " << c.tw << "x" << c.th;
    if (c.sw == c.tw && c.sh == c.th) {
      EXPECT_EQ(out, shown.bgra) << "a picture that fits is kept exactly";
    }
  }
}

TEST(AreaDownscaler, RefusesEnlargingAndEmptySizes) {
  thumbnails::AreaDownscaler scaler;
  std::uint8_t out[64];
  EXPECT_FALSE(scaler.Start({4, 4}, {5, 4}, out, 20));
  EXPECT_FALSE(scaler.Start({4, 4}, {4, 5}, out, 16));
  EXPECT_FALSE(scaler.Start({0, 4}, {0, 4}, out, 0));
  EXPECT_FALSE(scaler.Start({4, 4}, {0, 0}, out, 0));
}

using thumbnail_reference::PluginPicture;

// The thumbnail, or the status that refused it.
thumbnails::Status Thumbnail(const Bytes& file, std::uint32_t cx, Picture* out) {
  thumbnails::Plan plan;
  thumbnails::Status s =
      thumbnails::PlanThumbnail(file.data(), static_cast<std::uint32_t>(file.size()), cx, &plan);
  if (s != thumbnails::Status::kOk) return s;
  out->width = plan.thumbnail.width;
  out->height = plan.thumbnail.height;
  out->bgra.assign(std::size_t{4} * out->width * out->height, 0xCD);
  return thumbnails::RenderThumbnail(plan, out->bgra.data(), std::size_t{4} * out->width);
}

TEST(Thumbnail, EveryEncodingMatchesTheAveragedPluginPicture) {
  unsigned seed = 100;
  for (const char* tag : {"DXT1", "DXT3", "DXT5", "RGBA8"}) {
    for (const bool bigEndian : {false, true}) {
      // Whole blocks to a thumbnail pixel at some sizes (1024 x 512 at 32 and
      // 256, 512 x 2048 at 32, 256 and 1024), a fraction at others.
      for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{381, 285}, {13, 7}, {300, 1},
                                 {1024, 512}, {512, 2048}}) {
        container_writer::ContainerSpec spec = container_writer::TextureSpec(tag, w, h, bigEndian);
        spec.pixels = Random(spec.pixels.size(), seed++);
        const Bytes file = container_writer::Build(spec).bytes;
        Picture shown;
        ASSERT_TRUE(PluginPicture(file, &shown)) << tag;
        for (const std::uint32_t cx : {32u, 96u, 256u, 1024u}) {
          std::uint32_t tw = 0, th = 0;
          thumbnail_reference::ExpectedSize(w, h, cx, &tw, &th);
          Picture got;
          ASSERT_EQ(Thumbnail(file, cx, &got), thumbnails::Status::kOk) << tag << " at " << cx;
          ASSERT_EQ(got.width, tw);
          ASSERT_EQ(got.height, th);
          EXPECT_EQ(thumbnail_reference::Compare(got.bgra.data(), thumbnail_reference::AreaAverage(shown, tw, th)), "")
              << tag << (bigEndian ? " big-endian " : " little-endian ") << w << "x" << h << " at " << cx;
        }
      }
    }
  }
}

TEST(Thumbnail, RefusesWhatThePluginRefuses) {
  const Bytes good = container_writer::Build(container_writer::TextureSpec("DXT5", 9, 9)).bytes;
  Picture out;
  EXPECT_EQ(Thumbnail(good, 0, &out), thumbnails::Status::kBadArgument);
  EXPECT_EQ(Thumbnail(Bytes{}, 32, &out), thumbnails::Status::kNotTexture);
  EXPECT_EQ(Thumbnail(Random(5000, 7), 32, &out), thumbnails::Status::kNotTexture);
  // Every truncation cuts into the pixels, which end the file.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    const thumbnails::Status s = Thumbnail(cut, 96, &out);
    EXPECT_NE(s, thumbnails::Status::kOk) << n << " bytes";
  }
  container_writer::ContainerSpec empty = container_writer::TextureSpec("RGBA8", 0, 5);
  EXPECT_EQ(Thumbnail(container_writer::Build(empty).bytes, 32, &out), thumbnails::Status::kUnreadable);
}

// Every committed fuzz input: a thumbnail exactly when the plug-in gives a
// picture, and then the averaged picture.
TEST(Thumbnail, FuzzInputsAgreeWithThePlugin) {
  std::size_t files = 0, pictures = 0;
  for (const char* dir : {"fuzz/seeds", "fuzz/corpus", "fuzz/regressions"}) {
    const std::filesystem::path root = std::filesystem::path(VURIR_SOURCE_DIR) / dir;
    if (!std::filesystem::exists(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++files;
      Picture shown;
      const bool plugin = PluginPicture(file, &shown);
      for (const std::uint32_t cx : {32u, 256u}) {
        Picture got;
        const thumbnails::Status s = Thumbnail(file, cx, &got);
        ASSERT_EQ(s == thumbnails::Status::kOk, plugin) << entry.path();
        if (!plugin) continue;
        ++pictures;
        EXPECT_EQ(thumbnail_reference::Compare(got.bgra.data(),
                                               thumbnail_reference::AreaAverage(shown, got.width, got.height)),
                  "")
            << entry.path() << " at " << cx;
      }
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_GT(pictures, 0u);
}

}  // namespace
