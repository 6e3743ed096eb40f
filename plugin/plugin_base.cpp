/*
 * Holds the plug-in's identity record and two extension tables, set once in the constructor, and
 * answers the host's information queries from them. The image and extra operations here are
 * defaults that return kResultOk without touching their arguments. CopyToGlobalMemory stands
 * apart: it uses none of that state and copies bytes into a new global memory block for the
 * caller.
 */
#include "plugin/plugin_base.h"

#include <cstring>

namespace {

// Fills the whole field: the string, its zero and zero padding.
template <std::size_t N>
void CopyIntoField(char (&field)[N], const char* text) {
  std::size_t length = std::strlen(text);
  // Longer text is cut to leave room for the zero: a 20-byte field keeps at most 19 characters,
  // while a 5-character text is followed by 15 zero bytes.
  if (length > N - 1) length = N - 1;
  std::memcpy(field, text, length);
  std::memset(field + length, 0, N - length);
}

// Copies up to and including the zero; the caller's bytes behind it stay.
template <std::size_t N>
void CopyStringOut(char (&to)[N], const char (&from)[N]) {
  std::size_t length = 0;
  while (length < N - 1 && from[length] != '\0') ++length;
  std::memcpy(to, from, length);
  to[length] = '\0';
}

// One string of a pattern-table row into a caller buffer (null: a query).
void Deliver(const char* text, char* buffer, std::int32_t* length) {
  const std::int32_t textLength = static_cast<std::int32_t>(std::strlen(text));
  if (buffer == nullptr) {
    *length = textLength;
    return;
  }
  // Unlike the query, this counts the zero. For a 5-character text a query stores 5, a capacity of
  // 10 copies and stores 6, and a capacity of 3 copies 3 characters with no zero and stores 3.
  std::int32_t n = textLength + 1;
  if (*length < n) n = *length;
  // n must not be negative here, as the cast would make it a huge size; GetSupportedExt refuses
  // negative capacities first.
  std::memcpy(buffer, text, static_cast<std::size_t>(n));
  *length = n;
}

}  // namespace

// The three strings are copied, but the tables are kept as pointers and must outlive the object.
// Each count must match its table's rows, since it is the only upper bound on lookups.
CPluginBase::CPluginBase(std::int32_t headerValue, std::int32_t pluginType, const char* name,
                         const char* author, const char* version, std::int32_t type1ExtCount,
                         const ExtensionEntry* type1Table, std::int32_t type2ExtCount,
                         const ExtensionEntry* type2Table) noexcept
    : pluginInfo(), type1ExtTable(type1Table), type2ExtTable(type2Table) {
  pluginInfo.headerValue = headerValue;
  pluginInfo.pluginType = pluginType;
  CopyIntoField(pluginInfo.pluginName, name);
  CopyIntoField(pluginInfo.author, author);
  CopyIntoField(pluginInfo.version, version);
  pluginInfo.type1ExtCount = type1ExtCount;
  pluginInfo.type2ExtCount = type2ExtCount;
}

CPluginBase::~CPluginBase() = default;

// Copied field by field, since assigning the whole record would also overwrite the host's bytes
// behind each string's zero.
std::int32_t CPluginBase::GetPluginInfo(PluginInfo* info) const {
  CopyStringOut(info->pluginName, pluginInfo.pluginName);
  CopyStringOut(info->author, pluginInfo.author);
  CopyStringOut(info->version, pluginInfo.version);
  info->pluginType = pluginInfo.pluginType;
  info->headerValue = pluginInfo.headerValue;
  info->type1ExtCount = pluginInfo.type1ExtCount;
  info->type2ExtCount = pluginInfo.type2ExtCount;
  return kResultOk;
}

std::int32_t CPluginBase::GetSupportedExt(std::int32_t pluginType, std::int32_t index,
                                          char* descriptionBuffer,
                                          std::int32_t* descriptionLength, char* patternBuffer,
                                          std::int32_t* patternLength) const {
  const ExtensionEntry* table = nullptr;
  std::int32_t rows = 0;
  if (pluginType == kPluginTypeOther) {
    table = type1ExtTable;
    rows = pluginInfo.type1ExtCount;
  } else if (pluginType == kPluginTypeImage) {
    table = type2ExtTable;
    rows = pluginInfo.type2ExtCount;
  }
  // A null table covers both an unknown type and a type registered without one. With 2 rows,
  // indexes 0 and 1 pass and 2 is refused.
  if (table == nullptr || index < 0 || index >= rows) return kResultBadArgument;
  // Needed even for a pure query, which returns its answer through these pointers.
  if (descriptionLength == nullptr || patternLength == nullptr) return kResultBadArgument;
  // A negative capacity is refused before anything is written, so no copy can
  // follow from it.
  if ((descriptionBuffer != nullptr && *descriptionLength < 0) ||
      (patternBuffer != nullptr && *patternLength < 0)) {
    return kResultBadArgument;
  }
  const ExtensionEntry& row = table[index];
  // All checks are done by now, so a refused call has changed none of the caller's buffers or
  // lengths.
  Deliver(row.description, descriptionBuffer, descriptionLength);
  Deliver(row.patterns, patternBuffer, patternLength);
  return kResultOk;
}

// Leaves the kind as it was, so the 0 stored by OVRA_IsSupported stands.
std::int32_t CPluginBase::IsSupportedType1(const PluginFile*, std::int32_t*) const {
  return kResultOk;
}

std::int32_t CPluginBase::IsSupportedImage(const PluginFile*, std::int32_t*) const {
  return kResultOk;
}

std::int32_t CPluginBase::ExtraOperationA(std::uint32_t, std::uint32_t, std::uint32_t) const {
  return kResultOk;
}

// The size comes from `hostRecord`, not from a parameter; `source` must hold at least that many
// bytes. On failure *handle is left unwritten.
std::int32_t CPluginBase::CopyToGlobalMemory(std::uint32_t, const void* source,
                                             const void* hostRecord, HGLOBAL* handle) const {
  std::uint32_t bytes = 0;
  // memcpy reads the count without requiring the field to be aligned.
  std::memcpy(&bytes, static_cast<const unsigned char*>(hostRecord) + kHostRecordByteCountOffset,
              sizeof bytes);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (block == nullptr) return kResultNoMemory;
  void* address = GlobalLock(block);
  // A count of 0 gives a block with no address: both branches are skipped and the empty block is
  // still returned with kResultOk.
  if (address != nullptr) {
    std::memcpy(address, source, bytes);
    // Balances the lock above, so the caller receives the block unlocked and from then on owns it.
    GlobalUnlock(block);
  } else if (bytes != 0) {
    // A block without an address cannot be filled; never hand out garbage.
    GlobalFree(block);
    return kResultNoMemory;
  }
  *handle = block;
  return kResultOk;
}

std::int32_t CPluginBase::GetImageInfo(const PluginFile*, ImageInfo*) const { return kResultOk; }

std::int32_t CPluginBase::GetImage(const PluginFile*, HGLOBAL*, std::int32_t*,
                                   std::uint32_t) const {
  return kResultOk;
}

std::int32_t CPluginBase::ExtraOperationB(std::uint32_t, std::uint32_t, std::uint32_t) const {
  return kResultOk;
}

std::int32_t CPluginBase::ExtraOperationC(std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t) const {
  return kResultOk;
}

std::int32_t CPluginBase::ExtraOperationD(std::uint32_t) const { return kResultOk; }
