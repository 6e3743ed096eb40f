// Where a found texture's pixels lie in the file, and how to read them: the
// one check that they end inside the file, shared by every host of the core.
#pragma once

#include <cstdint>

#include "vurir/format_detection.h"

struct PixelSource {
  const std::uint8_t* bytes = nullptr;  // null when nothing is to be read
  int squishFlag = 0;                   // DXT kinds only
  std::uint64_t length = 0;
};

// `width` and `height` as the host sees them (16-bit). False when the pixels
// would not end inside the file, so nothing is ever read past its bytes; true
// with no bytes for an empty texture or kind 0.
bool FindPixels(const std::uint8_t* data, std::uint32_t size, TextureKind kind,
                std::uint16_t width, std::uint16_t height, std::uint32_t tagOffset,
                PixelSource* source);
