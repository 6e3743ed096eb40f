// Where the reader finds things in a VurirEngine container.
#pragma once

#include <cstdint>

namespace vurir {

// The magic 0x50485952 as stored in each byte order.
constexpr std::uint8_t kMagicLittleEndian[4] = {'R', 'Y', 'H', 'P'};
constexpr std::uint8_t kMagicBigEndian[4] = {'P', 'H', 'Y', 'R'};
constexpr std::uint32_t kByteOrderMarker = 0x01020304;

// File header.
constexpr std::uint32_t kHeaderTypeBlockOffset = 4;
constexpr std::uint32_t kHeaderTypeBlockSize = 8;

// Type block, from its start.
constexpr std::uint32_t kBlockByteOrderMarker = 0;
constexpr std::uint32_t kBlockLeadingEntryCount = 8;
constexpr std::uint32_t kBlockClassCount = 12;
constexpr std::uint32_t kBlockMemberCount = 16;
constexpr std::uint32_t kBlockLeadingEntries = 32;
constexpr std::uint32_t kLeadingEntrySize = 4;

// Class record.
constexpr std::uint32_t kClassRecordSize = 36;
constexpr std::uint32_t kClassObjectDistance = 4;  // only the low 16 bits count
constexpr std::uint32_t kClassNameOffset = 8;

// Member record.
constexpr std::uint32_t kMemberRecordSize = 24;
constexpr std::uint32_t kMemberNameOffset = 0;
constexpr std::uint32_t kMemberValueOffset = 8;

// Names are compared with their terminating zero, so a longer name never matches.
constexpr char kTextureClassName[] = "PTexture2D";
constexpr char kWidthMemberName[] = "m_width";
constexpr char kHeightMemberName[] = "m_height";
constexpr std::uint32_t kTextureClassNameBytes = sizeof kTextureClassName;  // 11, zero included

// The scan never starts a candidate at or after size - 16.
constexpr std::uint32_t kScanEndMargin = 16;

// The tag follows the class name in the object; 38 unread bytes separate the
// tag's last character from the pixels, so DXT data (4-byte tag) starts 42
// bytes after the tag and RGBA8 data (5-byte tag) 43.
constexpr std::uint32_t kTagToDxtData = 42;
constexpr std::uint32_t kTagToRgba8Data = 43;

}  // namespace vurir
