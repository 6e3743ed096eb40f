// Thumbnails from the plug-in's core, free of any platform: the texture found
// as the plug-in finds it, decoded a band of rows at a time straight into an
// area-averaging downscale, so a large texture never needs its full bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bitmap/pixel_source.h"
#include "vurir/format_detection.h"

namespace thumbnails {

// The plug-in's own limit: a host passes a file's size in 32 bits.
constexpr std::uint64_t kMaxFileBytes = 0xFFFFFFFFu;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// At most `cx` on the longer side, the aspect kept (the shorter side rounded,
// at least 1); a picture that already fits keeps its own size.
Size FitWithin(std::uint32_t width, std::uint32_t height, std::uint32_t cx);

enum class Status {
  kOk,
  kNotTexture,    // no texture the plug-in recognises
  kUnreadable,    // a texture whose pixels the plug-in refuses (beyond the file, too large, empty)
  kBadArgument,   // cx of 0
  kNoMemory,
};

struct Plan {
  PixelFormat format = PixelFormat::kUnknown;
  PixelSource source;
  Size texture;
  Size thumbnail;
};

// Everything decided before any memory is taken.
Status PlanThumbnail(const std::uint8_t* data, std::uint32_t size, std::uint32_t cx, Plan* plan);

// The thumbnail as plan.thumbnail.width x height pixels, blue-green-red-alpha,
// straight alpha, rows from the top of the picture as a viewer shows the
// texture (its last stored row at the top), `stride` bytes apart.
Status RenderThumbnail(const Plan& plan, std::uint8_t* pixels, std::size_t stride);

// Area averaging from source rows (red-green-blue-alpha, given in stored
// order) to a smaller or equal picture: every output pixel is the mean of the
// source area it covers, partial pixels weighted by the part covered.
class AreaDownscaler {
 public:
  // False when memory for the working rows is missing. The output rows are
  // written in reverse order of the source rows.
  bool Start(Size source, Size target, std::uint8_t* bgra, std::size_t stride);
  // The next source row, 4 x source width bytes.
  void AddRow(const std::uint8_t* rgba);

 private:
  void AccumulateRow(const std::uint8_t* rgba, std::uint32_t weight);
  void FinishRow();

  Size source_;
  Size target_;
  std::uint8_t* out_ = nullptr;
  std::size_t stride_ = 0;
  std::uint32_t sourceRow_ = 0;
  std::uint32_t targetRow_ = 0;
  std::uint64_t reciprocal_ = 0;  // 2^55 / (covered area), rounded up
  std::uint64_t half_ = 0;        // half the covered area, for rounding
  std::unique_ptr<std::uint32_t[]> column_;      // 4 per source column: vertically weighted sums
  std::unique_ptr<std::uint32_t[]> firstTarget_;  // per source column: its first target column
  std::unique_ptr<std::uint32_t[]> firstWeight_;  // per source column: its weight there
  std::unique_ptr<std::uint64_t[]> sums_;         // 4 per target column
};

}  // namespace thumbnails
