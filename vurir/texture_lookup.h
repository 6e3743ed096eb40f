// Finding the one PTexture2D texture in a container: width, height and the
// offset of its pixel-format tag.
#pragma once

#include <cstdint>

struct TextureLocation {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t tagOffset;
};

// Result codes of LocateTexture.
constexpr std::int32_t kLocateFound = 0;
constexpr std::int32_t kLocateClassFailed = -1;
constexpr std::int32_t kLocateMemberFailed = -2;
constexpr std::int32_t kLocateScanFailed = -3;

// Why a lookup ended; callers only see the code, tests can see which guard fired.
enum class LookupStatus {
  kFound,
  kTypeBlockOutOfFile,    // the type block's counts lie outside the file
  kNoClasses,             // classCount <= 0
  kClassRecordOutOfFile,  // a class record or its name is not inside the file
  kClassNotFound,
  kZeroObjectDistance,
  kNoMembers,              // memberCount <= 0
  kMemberRecordOutOfFile,  // a member record or its name is not inside the file
  kMemberMissing,          // no usable m_width or m_height value offset
  kObjectNotFound,         // no "PTexture2D\0" in the scanned object data
  kValueOutOfFile,         // width or height lies outside the file
};

std::int32_t LookupStatusCode(LookupStatus status);

LookupStatus LocateTextureDetailed(bool bigEndian, const std::uint8_t* data, std::uint32_t size,
                                   TextureLocation* location);

inline std::int32_t LocateTexture(bool bigEndian, const std::uint8_t* data, std::uint32_t size,
                                  TextureLocation* location) {
  return LookupStatusCode(LocateTextureDetailed(bigEndian, data, size, location));
}
