/*
 * Turns a BMP file image into top-down RGBA pixels and can reverse the row order of such a
 * picture. The header fields are read byte by byte and checked against the real buffer size before
 * any pixel is touched, and the picture is written only after the last check, so a refusal leaves
 * it as it was. FlipRows works in place and relies on the pixel vector holding width x height x 4
 * bytes.
 */
#include "tools/picture.h"

#include <algorithm>
#include <cstring>

namespace vurir_tools {
namespace {

// Little-endian whatever the host's byte order: 28 00 (hex) gives 40. No bounds check here; the
// 54-byte minimum in PictureFromBmp covers the header reads.
std::uint32_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Get16(b, at) | Get16(b, at + 2) << 16;
}

}  // namespace

bool PictureFromBmp(const std::vector<std::uint8_t>& bmp, Picture* picture, std::string* error) {
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') {
    *error = "not a BMP file image";
    return false;
  }
  const std::uint32_t fileSize = Get32(bmp, 2);
  const std::uint32_t offBits = Get32(bmp, 10);
  const std::uint32_t infoSize = Get32(bmp, 14);
  const auto width = static_cast<std::int32_t>(Get32(bmp, 18));
  const auto height = static_cast<std::int32_t>(Get32(bmp, 22));
  const std::uint32_t bitCount = Get16(bmp, 28);
  const std::uint32_t compression = Get32(bmp, 30);
  if (fileSize != bmp.size()) {
    *error = "BMP says it has " + std::to_string(fileSize) + " bytes but has " +
             std::to_string(bmp.size());
    return false;
  }
  if (infoSize < 40 || offBits < 14 + infoSize || offBits > bmp.size()) {
    *error = "BMP headers are inconsistent";
    return false;
  }
  if (width < 0 || height == INT32_MIN) {
    *error = "BMP has a negative width";
    return false;
  }
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  // Widened to 64 bits before the sign is dropped. A height of -3 means three rows stored from the
  // top.
  const std::uint64_t h = static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height);
  // A picture without pixels passes whatever its format, and comes out with an empty pixel vector.
  if (w * h != 0 && (bitCount != 32 || compression != 0)) {
    *error = "BMP is not 32-bit uncompressed (bits " + std::to_string(bitCount) +
             ", compression " + std::to_string(compression) + ")";
    return false;
  }
  const std::uint64_t stride = w * 4;
  // Both sides are below 2^31, so the product fits 64 bits, and offBits was checked against the
  // size, so the subtraction cannot wrap. Rows need no padding at 4 bytes a pixel.
  if (stride * h > bmp.size() - offBits) {
    *error = "BMP pixel area is shorter than " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  picture->width = static_cast<std::uint32_t>(w);
  picture->height = static_cast<std::uint32_t>(h);
  picture->rgba.assign(static_cast<std::size_t>(stride * h), 0);
  const bool bottomUp = height > 0;
  for (std::uint64_t y = 0; y < h; ++y) {
    // For three bottom-up rows, output row 0 comes from stored row 2.
    const std::uint64_t storedRow = bottomUp ? h - 1 - y : y;
    const std::uint8_t* src = bmp.data() + offBits + storedRow * stride;
    std::uint8_t* dst = picture->rgba.data() + y * stride;
    for (std::uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
      // BMP stores blue, green, red, alpha; red and blue trade places.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  return true;
}

void FlipRows(Picture* picture) {
  const std::size_t stride = std::size_t{picture->width} * 4;
  // bottom is one past the row to swap. Five rows swap 0 with 4 and 1 with 3, and the middle one
  // stays; heights 0 and 1 do nothing.
  for (std::size_t top = 0, bottom = picture->height; top + 1 < bottom; ++top, --bottom) {
    std::swap_ranges(picture->rgba.begin() + static_cast<std::ptrdiff_t>(top * stride),
                     picture->rgba.begin() + static_cast<std::ptrdiff_t>((top + 1) * stride),
                     picture->rgba.begin() + static_cast<std::ptrdiff_t>((bottom - 1) * stride));
  }
}

}  // namespace vurir_tools
