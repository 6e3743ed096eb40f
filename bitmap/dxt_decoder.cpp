#include "bitmap/dxt_decoder.h"

#include <climits>

#include <squish.h>

static_assert(kSquishDxt1 == squish::kDxt1 && kSquishDxt3 == squish::kDxt3 &&
                  kSquishDxt5 == squish::kDxt5,
              "flag values match libsquish");

std::uint64_t DxtStorageBytes(DxtFormat format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t blocks =
      ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
  return blocks * (format == DxtFormat::kDxt1 ? 8u : 16u);
}

bool DecodeDxt(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag) {
  DxtFormat format;
  switch (squishFlag) {
    case squish::kDxt1: format = DxtFormat::kDxt1; break;
    case squish::kDxt3: format = DxtFormat::kDxt3; break;
    case squish::kDxt5: format = DxtFormat::kDxt5; break;
    default: return false;
  }
  if (width == 0 || height == 0) return true;  // nothing to decode, nothing read
  // libsquish forms pitch * y + 4 * x in int.
  if (std::uint64_t{width} * height * 4 > static_cast<std::uint64_t>(INT_MAX)) return false;
  if (rgba == nullptr || blocks == nullptr) return false;
  if (DxtStorageBytes(format, width, height) > blocksLength) return false;
  squish::DecompressImage(rgba, static_cast<int>(width), static_cast<int>(height), blocks,
                          squishFlag);
  return true;
}
