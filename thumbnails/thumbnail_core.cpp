#include "thumbnails/thumbnail_core.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bitmap/bitmap_layout.h"
#include "bitmap/dxt_decoder.h"

namespace thumbnails {

namespace {

constexpr unsigned kReciprocalShift = 55;

template <typename T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

}  // namespace

Size FitWithin(std::uint32_t width, std::uint32_t height, std::uint32_t cx) {
  if (width <= cx && height <= cx) return {width, height};
  const auto scaled = [cx](std::uint32_t side, std::uint32_t longer) {
    const std::uint64_t rounded = (std::uint64_t{side} * cx + longer / 2) / longer;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded, 1));
  };
  if (width >= height) return {cx, scaled(height, width)};
  return {scaled(width, height), cx};
}

Status PlanThumbnail(const std::uint8_t* data, std::uint32_t size, std::uint32_t cx, Plan* plan) {
  if (cx == 0) return Status::kBadArgument;
  TextureLocation location{};
  const TextureKind kind = DetectTexture(data, size, &location);
  if (kind == kKindNone) return Status::kNotTexture;
  // The plug-in's own view of the texture: 16-bit sides, the BMP's size limit
  // and the pixels inside the file, so a file gets a thumbnail exactly when
  // the plug-in would open it.
  const auto width = static_cast<std::uint16_t>(location.width);
  const auto height = static_cast<std::uint16_t>(location.height);
  BitmapSizes sizes;
  PixelSource source;
  if (!ComputeBitmapSizes(width, height, 32, &sizes) ||
      !FindPixels(data, size, kind, width, height, location.tagOffset, &source) ||
      source.bytes == nullptr) {
    return Status::kUnreadable;
  }
  plan->format = ClassifyTag(data, size, location.tagOffset);
  plan->source = source;
  plan->texture = {width, height};
  plan->thumbnail = FitWithin(width, height, cx);
  return Status::kOk;
}

Status RenderThumbnail(const Plan& plan, std::uint8_t* pixels, std::size_t stride) {
  AreaDownscaler scaler;
  if (!scaler.Start(plan.texture, plan.thumbnail, pixels, stride)) return Status::kNoMemory;
  const std::uint32_t width = plan.texture.width, height = plan.texture.height;
  if (plan.format == PixelFormat::kRgba8) {
    for (std::uint32_t y = 0; y < height; ++y) {
      scaler.AddRow(plan.source.bytes + std::size_t{4} * width * y);
    }
    return Status::kOk;
  }
  // One row of blocks at a time: 4 pixel rows, decoded by the core's checked
  // door to libsquish and averaged while in cache.
  const std::size_t rowBytes = std::size_t{4} * width;
  const auto band = Allocate<std::uint8_t>(4 * rowBytes);
  if (band == nullptr) return Status::kNoMemory;
  const std::uint64_t blockRowBytes =
      ((std::uint64_t{width} + 3) / 4) * (plan.source.squishFlag == kSquishDxt1 ? 8u : 16u);
  for (std::uint32_t y = 0; y < height; y += 4) {
    const std::uint32_t rows = std::min<std::uint32_t>(4, height - y);
    const std::uint64_t offset = blockRowBytes * (y / 4);
    if (!DecodeDxt(band.get(), width, rows, plan.source.bytes + offset, plan.source.length - offset,
                   plan.source.squishFlag)) {
      return Status::kUnreadable;
    }
    for (std::uint32_t r = 0; r < rows; ++r) scaler.AddRow(band.get() + rowBytes * r);
  }
  return Status::kOk;
}

// Coordinates are scaled so both pictures have the same extent: a source
// column spans target.width units, a target column source.width units (rows
// likewise). Every weight is then an integer and a target pixel's weights add
// up to source.width x source.height.
bool AreaDownscaler::Start(Size source, Size target, std::uint8_t* bgra, std::size_t stride) {
  if (source.width == 0 || source.height == 0 || target.width == 0 || target.height == 0 ||
      target.width > source.width || target.height > source.height) {
    return false;
  }
  source_ = source;
  target_ = target;
  out_ = bgra;
  stride_ = stride;
  sourceRow_ = 0;
  targetRow_ = 0;
  const std::uint64_t area = std::uint64_t{source.width} * source.height;
  reciprocal_ = ((std::uint64_t{1} << kReciprocalShift) + area - 1) / area;
  half_ = area / 2;
  column_ = Allocate<std::uint32_t>(std::size_t{4} * source.width);
  firstTarget_ = Allocate<std::uint32_t>(source.width);
  firstWeight_ = Allocate<std::uint32_t>(source.width);
  sums_ = Allocate<std::uint64_t>(std::size_t{4} * target.width);
  if (!column_ || !firstTarget_ || !firstWeight_ || !sums_) return false;
  for (std::uint32_t x = 0; x < source.width; ++x) {
    const std::uint64_t start = std::uint64_t{x} * target.width;
    const std::uint64_t first = start / source.width;
    const std::uint64_t firstEnd = (first + 1) * source.width;
    firstTarget_[x] = static_cast<std::uint32_t>(first);
    firstWeight_[x] =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(start + target.width, firstEnd) - start);
  }
  return true;
}

// A source row's weight is at most target.height units and a target row
// gathers source.height units, so each sum stays below 255 x 65535.
void AreaDownscaler::AccumulateRow(const std::uint8_t* rgba, std::uint32_t weight) {
  std::uint32_t* column = column_.get();
  const std::size_t count = std::size_t{4} * source_.width;
  for (std::size_t i = 0; i < count; ++i) column[i] += rgba[i] * weight;
}

void AreaDownscaler::AddRow(const std::uint8_t* rgba) {
  if (sourceRow_ >= source_.height) return;
  const std::uint64_t start = std::uint64_t{sourceRow_} * target_.height;
  const std::uint64_t end = start + target_.height;
  const std::uint64_t targetEnd = std::uint64_t{targetRow_ + 1} * source_.height;
  const auto first = static_cast<std::uint32_t>(std::min(end, targetEnd) - start);
  AccumulateRow(rgba, first);
  if (end >= targetEnd) {
    FinishRow();
    if (first < target_.height) AccumulateRow(rgba, target_.height - first);
  }
  ++sourceRow_;
}

void AreaDownscaler::FinishRow() {
  std::uint64_t* sums = sums_.get();
  std::fill(sums, sums + std::size_t{4} * target_.width, 0);
  const std::uint32_t* column = column_.get();
  for (std::uint32_t x = 0; x < source_.width; ++x) {
    const std::uint32_t t = firstTarget_[x];
    const std::uint64_t w0 = firstWeight_[x];
    const std::uint32_t* c = column + std::size_t{4} * x;
    std::uint64_t* s = sums + std::size_t{4} * t;
    s[0] += c[0] * w0;
    s[1] += c[1] * w0;
    s[2] += c[2] * w0;
    s[3] += c[3] * w0;
    const std::uint64_t w1 = target_.width - w0;
    if (w1 != 0) {
      s[4] += c[0] * w1;
      s[5] += c[1] * w1;
      s[6] += c[2] * w1;
      s[7] += c[3] * w1;
    }
  }
  // The last source rows are the top of the picture.
  std::uint8_t* row = out_ + stride_ * (target_.height - 1 - targetRow_);
  for (std::uint32_t t = 0; t < target_.width; ++t) {
    const std::uint64_t* s = sums + std::size_t{4} * t;
    // sum < 256 x area, reciprocal <= 2^55 / area + 1: the product fits.
    const auto mean = [&](std::uint64_t sum) {
      return static_cast<std::uint8_t>(((sum + half_) * reciprocal_) >> kReciprocalShift);
    };
    row[4 * t + 0] = mean(s[2]);
    row[4 * t + 1] = mean(s[1]);
    row[4 * t + 2] = mean(s[0]);
    row[4 * t + 3] = mean(s[3]);
  }
  std::fill(column_.get(), column_.get() + std::size_t{4} * source_.width, 0u);
  ++targetRow_;
}

}  // namespace thumbnails
