/*
 * Picks the byte order from the file's first four bytes, confirms it with the marker in the type
 * block, and only then runs the texture lookup. The tag at the offset the lookup returns gives the
 * pixel format, which together with the byte order selects the kind. A failure at any step gives
 * kKindNone.
 */
#include "vurir/format_detection.h"

#include <cstring>

#include "vurir/byte_reader.h"
#include "vurir/container_layout.h"

using namespace vurir;

PixelFormat ClassifyTag(const std::uint8_t* data, std::uint32_t size, std::uint32_t tagOffset) {
  const ByteReader in(data, size, false);
  const std::uint8_t* tag = in.Span(tagOffset, 4);
  if (tag == nullptr) return PixelFormat::kUnknown;
  if (std::memcmp(tag, "DXT1", 4) == 0) return PixelFormat::kDxt1;
  if (std::memcmp(tag, "DXT3", 4) == 0) return PixelFormat::kDxt3;
  if (std::memcmp(tag, "DXT5", 4) == 0) return PixelFormat::kDxt5;
  // Checked apart from the four-byte tags, so a DXT tag in the file's last four bytes is still
  // recognised.
  const std::uint8_t* rgba = in.Span(tagOffset, 5);
  if (rgba != nullptr && std::memcmp(rgba, "RGBA8", 5) == 0) return PixelFormat::kRgba8;
  return PixelFormat::kUnknown;
}

namespace {

TextureKind DetectInByteOrder(bool bigEndian, const std::uint8_t* data, std::uint32_t size,
                              TextureLocation* location) {
  const ByteReader in(data, size, bigEndian);
  std::uint32_t typeBlock = 0, marker = 0;
  // Read32 applies the byte order, so bytes 04 03 02 01 in a little-endian file equal 0x01020304.
  if (!in.Read32(kHeaderTypeBlockOffset, &typeBlock) ||
      !in.Read32(typeBlock + kBlockByteOrderMarker, &marker) || marker != kByteOrderMarker) {
    return kKindNone;
  }
  // Kept local because the tag can still be unknown after a successful lookup; the caller's
  // location changes only with a nonzero kind.
  TextureLocation found{};
  if (LocateTexture(bigEndian, data, size, &found) != kLocateFound) return kKindNone;
  TextureKind kind = kKindNone;
  switch (ClassifyTag(data, size, found.tagOffset)) {
    case PixelFormat::kDxt1:
    case PixelFormat::kDxt3:
    case PixelFormat::kDxt5:
      kind = bigEndian ? kKindDxtBigEndian : kKindDxtLittleEndian;
      break;
    case PixelFormat::kRgba8:
      kind = bigEndian ? kKindRgba8BigEndian : kKindRgba8LittleEndian;
      break;
    case PixelFormat::kUnknown:
      return kKindNone;
  }
  *location = found;
  return kind;
}

}  // namespace

TextureKind DetectTexture(const std::uint8_t* data, std::uint32_t size, TextureLocation* location) {
  // Only Span is used here, so the byte order passed has no effect.
  const ByteReader in(data, size, false);
  const std::uint8_t* magic = in.Span(0, 4);
  if (magic == nullptr) return kKindNone;
  // A file is read in the one byte order its magic announces, never both.
  if (std::memcmp(magic, kMagicLittleEndian, 4) == 0) {
    return DetectInByteOrder(false, data, size, location);
  }
  if (std::memcmp(magic, kMagicBigEndian, 4) == 0) {
    return DetectInByteOrder(true, data, size, location);
  }
  return kKindNone;
}
