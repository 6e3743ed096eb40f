#include "vurir/texture_lookup.h"

#include "vurir/byte_reader.h"
#include "vurir/container_layout.h"

using namespace vurir;

std::int32_t LookupStatusCode(LookupStatus status) {
  switch (status) {
    case LookupStatus::kFound:
      return kLocateFound;
    case LookupStatus::kTypeBlockOutOfFile:
    case LookupStatus::kNoClasses:
    case LookupStatus::kClassRecordOutOfFile:
    case LookupStatus::kClassNotFound:
    case LookupStatus::kZeroObjectDistance:
      return kLocateClassFailed;
    case LookupStatus::kNoMembers:
    case LookupStatus::kMemberRecordOutOfFile:
    case LookupStatus::kMemberMissing:
    case LookupStatus::kValueOutOfFile:
      return kLocateMemberFailed;
    case LookupStatus::kObjectNotFound:
      return kLocateScanFailed;
  }
  return kLocateScanFailed;
}

// All positions below are formed in unsigned 32-bit arithmetic, wrapping as
// the format's own readers do, so the 64-bit native build and the 32-bit DLL
// agree on every file. A wrapped position is harmless: the reader refuses
// anything outside the file.
LookupStatus LocateTextureDetailed(bool bigEndian, const std::uint8_t* data, std::uint32_t size,
                                   TextureLocation* location) {
  const ByteReader in(data, size, bigEndian);

  std::uint32_t typeBlock = 0, leadingEntries = 0, classWord = 0, memberWord = 0;
  if (!in.Read32(kHeaderTypeBlockOffset, &typeBlock) ||
      !in.Read32(typeBlock + kBlockLeadingEntryCount, &leadingEntries) ||
      !in.Read32(typeBlock + kBlockClassCount, &classWord) ||
      !in.Read32(typeBlock + kBlockMemberCount, &memberWord)) {
    return LookupStatus::kTypeBlockOutOfFile;
  }
  const auto classCount = static_cast<std::int32_t>(classWord);
  const auto memberCount = static_cast<std::int32_t>(memberWord);
  const std::uint32_t classTable =
      typeBlock + kBlockLeadingEntries + kLeadingEntrySize * leadingEntries;
  const std::uint32_t memberTable = classTable + kClassRecordSize * classWord;
  const std::uint32_t stringTable = memberTable + kMemberRecordSize * memberWord;

  // Class step: the first record named PTexture2D decides.
  if (classCount <= 0) return LookupStatus::kNoClasses;
  std::uint16_t distance = 0;
  bool classFound = false;
  for (std::uint32_t i = 0; i < classWord; ++i) {
    // Each failed read ends the loop, and consecutive records leave a file
    // smaller than 4 GiB within size / 36 steps, so no count makes this slow.
    const std::uint32_t record = classTable + kClassRecordSize * i;
    std::uint32_t nameOffset = 0;
    if (!in.Read32(record + kClassNameOffset, &nameOffset)) {
      return LookupStatus::kClassRecordOutOfFile;
    }
    const ByteReader::NameMatch match =
        in.CompareName(stringTable + nameOffset, kTextureClassName, kTextureClassNameBytes);
    if (match == ByteReader::NameMatch::kRunsOffEnd) return LookupStatus::kClassRecordOutOfFile;
    if (match == ByteReader::NameMatch::kEqual) {
      // The low half of the 32-bit field, wherever the byte order puts it.
      const std::uint32_t lowHalf = record + kClassObjectDistance + (bigEndian ? 2u : 0u);
      if (!in.Read16(lowHalf, &distance)) return LookupStatus::kClassRecordOutOfFile;
      classFound = true;
      break;
    }
  }
  if (!classFound) return LookupStatus::kClassNotFound;
  if (distance == 0) return LookupStatus::kZeroObjectDistance;

  // Member step: the last record of each name in the whole table decides.
  if (memberCount <= 0) return LookupStatus::kNoMembers;
  std::uint32_t widthValue = 0, heightValue = 0;
  for (std::uint32_t i = 0; i < memberWord; ++i) {
    const std::uint32_t record = memberTable + kMemberRecordSize * i;
    std::uint32_t nameOffset = 0;
    if (!in.Read32(record + kMemberNameOffset, &nameOffset)) {
      return LookupStatus::kMemberRecordOutOfFile;
    }
    const std::uint32_t name = stringTable + nameOffset;
    const ByteReader::NameMatch isWidth =
        in.CompareName(name, kWidthMemberName, sizeof kWidthMemberName);
    const ByteReader::NameMatch isHeight =
        in.CompareName(name, kHeightMemberName, sizeof kHeightMemberName);
    if (isWidth == ByteReader::NameMatch::kRunsOffEnd ||
        isHeight == ByteReader::NameMatch::kRunsOffEnd) {
      return LookupStatus::kMemberRecordOutOfFile;
    }
    if (isWidth == ByteReader::NameMatch::kEqual || isHeight == ByteReader::NameMatch::kEqual) {
      std::uint32_t value = 0;
      if (!in.Read32(record + kMemberValueOffset, &value)) {
        return LookupStatus::kMemberRecordOutOfFile;
      }
      (isWidth == ByteReader::NameMatch::kEqual ? widthValue : heightValue) = value;
    }
  }
  if (widthValue == 0 || heightValue == 0) return LookupStatus::kMemberMissing;

  // Scan: candidates from the end of the type block up to size - 17.
  std::uint32_t blockSize = 0;
  if (!in.Read32(kHeaderTypeBlockSize, &blockSize)) return LookupStatus::kObjectNotFound;
  if (size <= kScanEndMargin) return LookupStatus::kObjectNotFound;  // no wrapped end bound
  const std::uint32_t scanBegin = typeBlock + blockSize;
  const std::uint32_t scanEnd = size - kScanEndMargin;
  std::uint32_t found = 0;
  if (scanBegin >= scanEnd ||
      !in.Find(scanBegin, scanEnd, reinterpret_cast<const std::uint8_t*>(kTextureClassName),
               kTextureClassNameBytes, &found)) {
    return LookupStatus::kObjectNotFound;
  }

  const std::uint32_t object = found - distance;
  std::uint32_t width = 0, height = 0;
  if (!in.Read32(object + widthValue, &width) || !in.Read32(object + heightValue, &height)) {
    return LookupStatus::kValueOutOfFile;
  }
  location->width = width;
  location->height = height;
  location->tagOffset = found + kTextureClassNameBytes;
  return LookupStatus::kFound;
}
