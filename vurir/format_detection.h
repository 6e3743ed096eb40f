// Classifying a file: container byte order, texture lookup and pixel-format tag.
#pragma once

#include <cstdint>

#include "vurir/texture_lookup.h"

// TextureKind: what detection found, as the host and ImageInfo carry it.
using TextureKind = std::int32_t;
constexpr TextureKind kKindNone = 0;
constexpr TextureKind kKindDxtLittleEndian = 1;
constexpr TextureKind kKindRgba8LittleEndian = 2;
constexpr TextureKind kKindDxtBigEndian = 3;
constexpr TextureKind kKindRgba8BigEndian = 4;

enum class PixelFormat { kUnknown, kDxt1, kDxt3, kDxt5, kRgba8 };

// The tag's bytes at `tagOffset`, which are the same in both byte orders.
PixelFormat ClassifyTag(const std::uint8_t* data, std::uint32_t size, std::uint32_t tagOffset);

inline bool IsDxtKind(TextureKind kind) {
  return kind == kKindDxtLittleEndian || kind == kKindDxtBigEndian;
}
inline bool IsRgba8Kind(TextureKind kind) {
  return kind == kKindRgba8LittleEndian || kind == kKindRgba8BigEndian;
}

// Returns the kind and, for a nonzero kind, the location the lookup found.
TextureKind DetectTexture(const std::uint8_t* data, std::uint32_t size, TextureLocation* location);
