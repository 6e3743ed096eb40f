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
  // The next `rows` (1 to 4) source rows as 4 x 4 tiles, the way
  // DecodeDxtBlockRow leaves them: no row of pixels is ever assembled. A row
  // of blocks may come in chunks of BlocksPerChunk() blocks, left to right,
  // `firstBlock` the first one's index.
  void AddTiles(const std::uint8_t* tiles, std::uint32_t rows, std::uint32_t firstBlock,
                std::uint32_t blockCount);
  std::uint32_t BlocksPerChunk() const;

 private:
  // Walks `rows` source rows: `accumulate(weights)` adds each row r with
  // weights[r] to the columns, a target row is finished wherever one ends.
  template <typename Accumulate>
  void Walk(std::uint32_t rows, Accumulate accumulate);
  void AccumulateRow(const std::uint8_t* rgba, std::uint32_t weight);
  void AccumulateTiles(const std::uint8_t* tiles, const std::uint32_t* weights);
  void FinishRow();
  void AddAlignedTiles(const std::uint8_t* tiles, std::uint32_t firstBlock, std::uint32_t blockCount);
  template <typename Sum>
  void FinishRowWith();
  std::uint8_t* OutputRow(std::uint32_t sourceOrTargetRow) const;

  Size source_;
  Size target_;
  bool identity_ = false;
  // The tile loops for this CPU: storing (a target row's first rows) and adding.
  void (*storeTiles_)(std::uint32_t*, const std::uint8_t*, std::uint32_t, const std::uint32_t*) = nullptr;
  void (*addTiles_)(std::uint32_t*, const std::uint8_t*, std::uint32_t, const std::uint32_t*) = nullptr;
  bool fresh_ = true;  // no rows in the columns yet for the current target row
  std::uint8_t* out_ = nullptr;
  std::size_t stride_ = 0;
  std::uint32_t sourceRow_ = 0;
  std::uint32_t targetRow_ = 0;
  bool narrow_ = false;           // every sum fits 32 bits
  unsigned shift_ = 0;            // narrow: the reciprocal's scale
  std::uint64_t reciprocal_ = 0;  // narrow: 2^shift / area rounded down; else 2^55 / area rounded up
  std::uint64_t half_ = 0;        // half the covered area, for rounding
  std::unique_ptr<std::uint32_t[]> column_;  // 4 per source column: vertically weighted sums
  // Per target column: its first and last source column and their weights;
  // the columns between count whole.
  std::unique_ptr<std::uint32_t[]> firstColumn_;
  std::unique_ptr<std::uint32_t[]> lastColumn_;
  std::unique_ptr<std::uint32_t[]> firstWeight_;
  std::unique_ptr<std::uint32_t[]> lastWeight_;
  // Whole tiles to a target pixel: plain sums per target column instead.
  bool blockAligned_ = false;
  std::uint32_t blocksPerTarget_ = 0;
  std::uint32_t rowsPerTarget_ = 0;
  std::uint32_t alignedCell_ = 0;  // source pixels per target pixel
  unsigned alignedShift_ = 0;
  std::uint64_t alignedReciprocal_ = 0;
  std::unique_ptr<std::uint32_t[]> blockSums_;
  void (*sumTiles_)(const std::uint8_t*, std::uint32_t, std::uint32_t*) = nullptr;
};

}  // namespace thumbnails
