// Reading the first mip level of a DDS file that holds DXT1, DXT3 or DXT5
// blocks; every other DDS kind is refused with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vurir_tools {

struct DdsBlocks {
  std::string encoding;  // "DXT1", "DXT3" or "DXT5"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> blocks;  // block rows from the top, as the file stores them
};

bool LooksLikeDds(const std::vector<std::uint8_t>& bytes);

bool ReadDds(const std::vector<std::uint8_t>& bytes, DdsBlocks* dds, std::string* error);

// Block data in the opposite row order; exact only when the height is a
// multiple of 4 (false otherwise, nothing changed).
bool FlipDxtRows(DdsBlocks* dds);

}  // namespace vurir_tools
