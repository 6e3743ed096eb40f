/*
 * Reads the top-level image of a plain 2D DXT1, DXT3 or DXT5 DDS file and can turn it upside down
 * without decoding it. ReadDds checks the header step by step, reporting the first obstacle
 * through the error string, then copies the blocks out. FlipDxtRows works on that result: it
 * reverses the order of the block rows, then has FlipBlock reverse the four pixel rows inside each
 * block.
 */
#include "tools/dds_reader.h"

#include <algorithm>
#include <cstring>

namespace vurir_tools {
namespace {

constexpr std::size_t kMagicBytes = 4;
constexpr std::uint32_t kHeaderBytes = 124;
constexpr std::uint32_t kPixelFormatBytes = 32;
constexpr std::size_t kDataOffset = kMagicBytes + kHeaderBytes;  // 128
// Offsets from the start of the file.
constexpr std::size_t kHeaderSize = 4, kHeight = 12, kWidth = 16, kDepth = 24;
constexpr std::size_t kFormatSize = 76, kFormatFlags = 80, kFourCc = 84, kCaps2 = 112;
constexpr std::uint32_t kFlagFourCc = 0x4;
constexpr std::uint32_t kCaps2Cubemap = 0x200, kCaps2Volume = 0x200000;
constexpr std::uint32_t kMaxSide = 65535;  // what the container's readers take

// Assembles the value byte by byte, so the result does not depend on the host's byte order. There
// is no bounds check: the caller must know that at + 4 bytes exist.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// Keeps control and non-ASCII bytes from a damaged file out of the error text.
std::string Printable(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
  }
  return s;
}

// The 4 rows of one 4x4 block reversed, in place.
void FlipBlock(std::uint8_t* block, const std::string& encoding) {
  // A DXT1 block is colour data alone; the other two encodings put 8 bytes of alpha in front, so
  // the pointer moves past them below.
  std::uint8_t* colour = block;
  if (encoding == "DXT3") {
    // Explicit alpha: 2 bytes a row.
    for (int r = 0; r < 2; ++r) {
      // Two swaps are enough: r = 0 exchanges rows 0 and 3, r = 1 rows 1 and 2. Going on to r = 3
      // would undo them.
      std::swap(block[2 * r], block[2 * (3 - r)]);
      std::swap(block[2 * r + 1], block[2 * (3 - r) + 1]);
    }
    colour = block + 8;
  } else if (encoding == "DXT5") {
    // Interpolated alpha: 48 bits of 3-bit indices after the two endpoints, 12 bits a row.
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
    std::uint64_t flipped = 0;
    // Row 0 moves from bits 0-11 to bits 36-47, row 1 from 12-23 to 24-35, and the reverse. A row
    // takes one and a half bytes, so swapping whole bytes would not do.
    for (int r = 0; r < 4; ++r) flipped |= ((bits >> (12 * r)) & 0xFFFu) << (12 * (3 - r));
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(flipped >> (8 * i));
    colour = block + 8;
  }
  // Colour: two endpoints, then one byte of 2-bit indices a row.
  std::swap(colour[4], colour[7]);
  // The endpoints in bytes 0 to 3 stay as they are, because their order also selects how the
  // block's palette is built.
  std::swap(colour[5], colour[6]);
}

}  // namespace

bool LooksLikeDds(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= kMagicBytes && std::memcmp(bytes.data(), "DDS ", kMagicBytes) == 0;
}

bool ReadDds(const std::vector<std::uint8_t>& bytes, DdsBlocks* dds, std::string* error) {
  if (!LooksLikeDds(bytes)) {
    *error = "not a DDS file";
    return false;
  }
  // This test must precede the Get32 calls: the fields read below all end within these 128 bytes.
  if (bytes.size() < kDataOffset) {
    *error = "DDS header is truncated (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (Get32(bytes, kHeaderSize) != kHeaderBytes || Get32(bytes, kFormatSize) != kPixelFormatBytes) {
    *error = "DDS header has the wrong size fields";
    return false;
  }
  const std::uint32_t formatFlags = Get32(bytes, kFormatFlags);
  const std::uint8_t* fourCc = bytes.data() + kFourCc;
  const std::string supported = "only DXT1, DXT3 and DXT5 DDS files can be packed";
  // The four-character code means something only when this flag is set, so the flag is tested
  // first.
  if ((formatFlags & kFlagFourCc) == 0) {
    *error = "uncompressed DDS pixel format; " + supported;
    return false;
  }
  if (std::memcmp(fourCc, "DX10", 4) == 0) {
    *error = "DDS with a DX10 header (DXGI format); " + supported;
    return false;
  }
  if (std::memcmp(fourCc, "DXT1", 4) != 0 && std::memcmp(fourCc, "DXT3", 4) != 0 &&
      std::memcmp(fourCc, "DXT5", 4) != 0) {
    *error = "DDS pixel format '" + Printable(fourCc, 4) + "'; " + supported;
    return false;
  }
  const std::uint32_t caps2 = Get32(bytes, kCaps2);
  if ((caps2 & kCaps2Cubemap) != 0) {
    *error = "DDS cube map; only plain 2D textures can be packed";
    return false;
  }
  // A volume flag with a depth of 0 or 1 is accepted, since there is just one slice to read.
  if ((caps2 & kCaps2Volume) != 0 && Get32(bytes, kDepth) > 1) {
    *error = "DDS volume texture; only plain 2D textures can be packed";
    return false;
  }
  const std::uint32_t width = Get32(bytes, kWidth);
  const std::uint32_t height = Get32(bytes, kHeight);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    *error = "DDS size " + std::to_string(width) + "x" + std::to_string(height) +
             " is outside 1..65535";
    return false;
  }
  // Set before the length test, so after a false return the contents of dds are not to be used.
  dds->encoding = Printable(fourCc, 4);
  const std::uint64_t blockBytes = dds->encoding == "DXT1" ? 8 : 16;
  // Needs 64 bits: 65535 x 65535 is 16384 x 16384 blocks, which at 16 bytes each comes to 2^32. A
  // small 5 x 5 DXT1 picture needs 2 x 2 x 8 = 32 bytes.
  const std::uint64_t need =
      ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4) * blockBytes;
  const std::uint64_t have = bytes.size() - kDataOffset;
  if (need > have) {
    *error = "DDS is truncated: " + std::to_string(width) + "x" + std::to_string(height) + " " +
             dds->encoding + " needs " + std::to_string(need) + " bytes of blocks, the file holds " +
             std::to_string(have);
    return false;
  }
  dds->width = width;
  dds->height = height;
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(kDataOffset);
  // Whatever follows the first level, such as smaller mips, is ignored.
  dds->blocks.assign(first, first + static_cast<std::ptrdiff_t>(need));  // the first mip level only
  return true;
}

bool FlipDxtRows(DdsBlocks* dds) {
  // With a height of 6 the last block row holds two padding rows, which a flip would bring to the
  // top of the picture. Such a texture is refused and left unchanged.
  if (dds->height % 4 != 0) return false;
  const std::size_t blockBytes = dds->encoding == "DXT1" ? 8 : 16;
  const std::size_t rowBytes = (std::size_t{dds->width} + 3) / 4 * blockBytes;
  const std::size_t rows = dds->height / 4;
  std::vector<std::uint8_t> flipped(dds->blocks.size());
  for (std::size_t r = 0; r < rows; ++r) {
    // With a height of 8 there are two block rows, and row 0 is filled from row 1. Blocks keep
    // their place from left to right.
    std::memcpy(flipped.data() + r * rowBytes, dds->blocks.data() + (rows - 1 - r) * rowBytes,
                rowBytes);
  }
  for (std::size_t at = 0; at + blockBytes <= flipped.size(); at += blockBytes) {
    FlipBlock(flipped.data() + at, dds->encoding);
  }
  dds->blocks = std::move(flipped);
  return true;
}

}  // namespace vurir_tools
