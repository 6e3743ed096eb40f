/*
 * Turns a texture kind and tag offset into a pointer, byte length and squish flag for the pixels,
 * accepting them only if they end inside the file.
 */
#include "bitmap/pixel_source.h"

#include "bitmap/dxt_decoder.h"
#include "vurir/container_layout.h"

bool FindPixels(const std::uint8_t* data, std::uint32_t size, TextureKind kind,
                std::uint16_t width, std::uint16_t height, std::uint32_t tagOffset,
                PixelSource* source) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  std::uint64_t start = tagOffset;
  if (IsDxtKind(kind)) {
    DxtFormat format;
    // The tag in the file, not the kind, picks the DXT format.
    switch (ClassifyTag(data, size, tagOffset)) {
      case PixelFormat::kDxt1: format = DxtFormat::kDxt1; source->squishFlag = kSquishDxt1; break;
      case PixelFormat::kDxt3: format = DxtFormat::kDxt3; source->squishFlag = kSquishDxt3; break;
      case PixelFormat::kDxt5: format = DxtFormat::kDxt5; source->squishFlag = kSquishDxt5; break;
      default: return false;
    }
    start += vurir::kTagToDxtData;
    source->length = DxtStorageBytes(format, width, height);
  } else if (IsRgba8Kind(kind)) {
    start += vurir::kTagToRgba8Data;
    source->length = 4 * pixels;
  } else {
    return kind == kKindNone;  // header-only bitmap, nothing read
  }
  if (pixels == 0) return true;
  // Comparing start with size first keeps the subtraction from wrapping: with size 100 and start
  // 40, a length of 60 passes and 61 fails.
  if (start > size || source->length > size - start) return false;
  source->bytes = data + start;
  return true;
}
