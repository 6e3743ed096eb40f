// PNG in and out through libspng: 8-bit RGBA, alpha kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/picture.h"

namespace vurir_tools {

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>* png, std::string* error);

// Any PNG colour type and depth, as 8-bit RGBA. Refuses pictures wider or
// taller than `maxSide` before decoding anything.
bool DecodePng(const std::vector<std::uint8_t>& png, std::uint32_t maxSide, Picture* picture,
               std::string* error);

}  // namespace vurir_tools
