// A picture as a person sees it: rows from the top, 4 bytes a pixel in the
// order red, green, blue, alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vurir_tools {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width x height x 4
};

// What a BMP viewer shows from a 32-bit uncompressed BMP file image: with a
// positive height the last stored row is the top one; alpha is kept. False
// with a reason for anything else, or when the headers and sizes disagree.
bool PictureFromBmp(const std::vector<std::uint8_t>& bmp, Picture* picture, std::string* error);

// The rows in the opposite order.
void FlipRows(Picture* picture);

}  // namespace vurir_tools
