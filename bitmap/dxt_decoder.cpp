/*
 * Turns DXT block data into four-byte pixels through libsquish, refusing bad arguments before the
 * library sees them. The two whole-image decoders share one pre-check and then differ: one makes a
 * single library call, the other decodes in bands and exchanges red and blue in each. The
 * block-row decoder checks its own arguments and calls libsquish block by block. No state is kept
 * between calls.
 */
#include "bitmap/dxt_decoder.h"

#include <climits>

#include <squish.h>

#include "bitmap/pixel_order.h"

static_assert(kSquishDxt1 == squish::kDxt1 && kSquishDxt3 == squish::kDxt3 &&
                  kSquishDxt5 == squish::kDxt5,
              "flag values match libsquish");

// Sides round up to whole 4 x 4 blocks, so a 5 x 5 DXT1 image takes 2 x 2 blocks of 8 bytes, 32 in
// all.
std::uint64_t DxtStorageBytes(DxtFormat format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t blocks =
      ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
  return blocks * (format == DxtFormat::kDxt1 ? 8u : 16u);
}

namespace {

enum class Plan { kRefuse, kNothing, kDecode };

// The flag is judged before the empty case, so an unknown flag is refused even for a 0 x 0 image,
// while null pointers are accepted there.
Plan CheckDecode(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                 const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag) {
  DxtFormat format;
  switch (squishFlag) {
    case squish::kDxt1: format = DxtFormat::kDxt1; break;
    case squish::kDxt3: format = DxtFormat::kDxt3; break;
    case squish::kDxt5: format = DxtFormat::kDxt5; break;
    default: return Plan::kRefuse;
  }
  if (width == 0 || height == 0) return Plan::kNothing;  // nothing to decode, nothing read
  // libsquish forms pitch * y + 4 * x in int.
  if (std::uint64_t{width} * height * 4 > static_cast<std::uint64_t>(INT_MAX)) return Plan::kRefuse;
  if (rgba == nullptr || blocks == nullptr) return Plan::kRefuse;
  if (DxtStorageBytes(format, width, height) > blocksLength) return Plan::kRefuse;
  return Plan::kDecode;
}

}  // namespace

bool DecodeDxt(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag) {
  const Plan plan = CheckDecode(rgba, width, height, blocks, blocksLength, squishFlag);
  // An empty image counts as success with nothing written; only a refusal returns false.
  if (plan != Plan::kDecode) return plan == Plan::kNothing;
  squish::DecompressImage(rgba, static_cast<int>(width), static_cast<int>(height), blocks,
                          squishFlag);
  return true;
}

bool DecodeDxtToBgra(std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                     const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag) {
  const Plan plan = CheckDecode(bgra, width, height, blocks, blocksLength, squishFlag);
  if (plan != Plan::kDecode) return plan == Plan::kNothing;
  // Bands of whole block rows, about 32 KiB of pixels each and at least one
  // block row, so each band is still in the first-level cache when exchanged.
  const std::uint32_t blockRowPixelBytes = 16 * width;
  // At width 1024 a block row is 16384 bytes of pixels, so a band holds two block rows, 8 pixel
  // rows.
  const std::uint32_t bandRows =
      4 * (blockRowPixelBytes >= 32768 ? 1 : 32768 / blockRowPixelBytes);
  const std::size_t blockBytes = squishFlag == squish::kDxt1 ? 8 : 16;
  const std::size_t blockRowBytes = ((width + 3) / 4) * blockBytes;
  // Bands start at multiples of 4, so y / 4 is the exact block row to read from; only the last
  // band may be shorter.
  for (std::uint32_t y = 0; y < height; y += bandRows) {
    const std::uint32_t rows = height - y < bandRows ? height - y : bandRows;
    std::uint8_t* band = bgra + std::size_t{4} * width * y;
    squish::DecompressImage(band, static_cast<int>(width), static_cast<int>(rows),
                            blocks + blockRowBytes * (y / 4), squishFlag);
    SwapRedBlue(band, std::size_t{width} * rows);
  }
  return true;
}

bool DecodeDxtBlockRow(std::uint8_t* tiles, std::uint32_t blockCount, const std::uint8_t* blocks,
                       std::uint64_t blocksLength, int squishFlag) {
  std::size_t blockBytes;
  switch (squishFlag) {
    case squish::kDxt1: blockBytes = 8; break;
    case squish::kDxt3:
    case squish::kDxt5: blockBytes = 16; break;
    default: return false;
  }
  if (tiles == nullptr || blocks == nullptr || std::uint64_t{blockCount} * blockBytes > blocksLength) {
    // Zero blocks succeed even with null pointers; with a nonzero count, reaching this line is a
    // refusal.
    return blockCount == 0;
  }
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    squish::Decompress(tiles + std::size_t{64} * b, blocks + blockBytes * b, squishFlag);
  }
  return true;
}
