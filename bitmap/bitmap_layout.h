// Sizes of the BMP file image the plug-in returns, computed once and without
// overflow: width and height reach 65535, so 4 x w x h + 54 needs more than
// 32 bits, while the host's size cell, bfSize and libsquish's int arithmetic
// are all 32-bit signed.
#pragma once

#include <cstdint>

constexpr std::uint32_t kBmpFileHeaderBytes = 14;
constexpr std::uint32_t kBmpInfoHeaderBytes = 40;
constexpr std::uint32_t kBmpHeaderBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;  // 54
constexpr std::uint64_t kMaxBitmapBytes = 0x7FFFFFFF;  // INT32_MAX

struct BitmapSizes {
  std::uint32_t stride;     // row length in bytes, a multiple of 4
  std::uint32_t imageSize;  // stride x height
  std::uint32_t blockSize;  // 4 x width x height + 54: the whole BMP file image
};

// False when the block would be larger than kMaxBitmapBytes.
inline bool ComputeBitmapSizes(std::uint16_t width, std::uint16_t height, std::uint8_t bitCount,
                               BitmapSizes* sizes) {
  const std::uint64_t stride = ((std::uint64_t{width} * bitCount + 31) >> 3) & ~std::uint64_t{3};
  const std::uint64_t imageSize = stride * height;
  const std::uint64_t blockSize = std::uint64_t{4} * width * height + kBmpHeaderBytes;
  if (blockSize > kMaxBitmapBytes || imageSize + kBmpHeaderBytes > kMaxBitmapBytes) return false;
  sizes->stride = static_cast<std::uint32_t>(stride);
  sizes->imageSize = static_cast<std::uint32_t>(imageSize);
  sizes->blockSize = static_cast<std::uint32_t>(blockSize);
  return true;
}
