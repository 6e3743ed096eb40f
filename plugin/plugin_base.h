// The plug-in framework: a description record, the file-pattern tables and a
// harmless default for every virtual plug-in operation.
#pragma once

#include <cstdint>

#include "platform/windows_api.h"
#include "plugin/host_records.h"

// Result codes shared by the exported functions.
constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kResultNoMemory = 1;
constexpr std::int32_t kResultBadArgument = 10;

class CPluginBase {
 public:
  CPluginBase(std::int32_t headerValue, std::int32_t pluginType, const char* name,
              const char* author, const char* version, std::int32_t type1ExtCount,
              const ExtensionEntry* type1ExtTable, std::int32_t type2ExtCount,
              const ExtensionEntry* type2ExtTable) noexcept;
  CPluginBase(const CPluginBase&) = delete;
  CPluginBase& operator=(const CPluginBase&) = delete;

  // The order of these operations is the framework's virtual table.
  virtual ~CPluginBase();
  virtual std::int32_t GetPluginInfo(PluginInfo* info) const;
  virtual std::int32_t GetSupportedExt(std::int32_t pluginType, std::int32_t index,
                                       char* descriptionBuffer, std::int32_t* descriptionLength,
                                       char* patternBuffer, std::int32_t* patternLength) const;
  virtual std::int32_t IsSupportedType1(const PluginFile* file, std::int32_t* result) const;
  virtual std::int32_t IsSupportedImage(const PluginFile* file, std::int32_t* kind) const;
  virtual std::int32_t ExtraOperationA(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
  virtual std::int32_t CopyToGlobalMemory(std::uint32_t unused, const void* source,
                                          const void* hostRecord, HGLOBAL* handle) const;
  virtual std::int32_t GetImageInfo(const PluginFile* file, ImageInfo* info) const;
  virtual std::int32_t GetImage(const PluginFile* file, HGLOBAL* bitmap,
                                std::int32_t* bitmapSize, std::uint32_t extra) const;
  virtual std::int32_t ExtraOperationB(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
  virtual std::int32_t ExtraOperationC(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                       std::uint32_t d, std::uint32_t e) const;
  virtual std::int32_t ExtraOperationD(std::uint32_t a) const;

 protected:
  PluginInfo pluginInfo;
  const ExtensionEntry* type1ExtTable;
  const ExtensionEntry* type2ExtTable;
};

// Byte offset, in the host record that CopyToGlobalMemory reads, of its byte count.
constexpr std::size_t kHostRecordByteCountOffset = 272;
