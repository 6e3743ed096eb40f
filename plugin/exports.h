// The five functions a host viewer calls, with the host's calling convention.
#pragma once

#include <cstdint>

#include "platform/host_entry.h"
#include "platform/windows_api.h"
#include "plugin/host_records.h"

#if defined(_WIN32)
#define VURIR_EXPORT  // exported undecorated through vurir.def
#else
// Keeps the symbol visible to dlsym even if the library is compiled with hidden visibility by
// default.
#define VURIR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
VURIR_EXPORT VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_GetPluginInfo(PluginInfo* info) noexcept;
// Both lengths are in/out. With a buffer, the length is its capacity on entry and the bytes
// written on return, zero included if it fitted. With a null buffer it returns the string length
// without the zero, so a host must allocate one byte more than the query reports.
VURIR_EXPORT VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_GetSupportedExt(std::int32_t pluginType, std::int32_t index,
                                                      char* descriptionBuffer,
                                                      std::int32_t* descriptionLength,
                                                      char* patternBuffer,
                                                      std::int32_t* patternLength) noexcept;
// The answer is in *supportedKind, not in the result: a type other than kPluginTypeOther or
// kPluginTypeImage also returns kResultOk, with the kind left at 0.
VURIR_EXPORT VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_IsSupported(const PluginFile* file, std::int32_t pluginType,
                                                  std::int32_t* supportedKind) noexcept;
VURIR_EXPORT VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_GetImageInfo(const PluginFile* file, ImageInfo* info) noexcept;
// `bitmapSize` must be a valid pointer, because it is written before any other work.
VURIR_EXPORT VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_GetImage(const PluginFile* file, HGLOBAL* bitmap,
                                               std::int32_t* bitmapSize,
                                               std::uint32_t extra) noexcept;
}

// The same signatures as function-pointer types, for hosts that load the library.
using OVRA_GetPluginInfoFn = std::int32_t(WINAPI*)(PluginInfo*);
using OVRA_GetSupportedExtFn = std::int32_t(WINAPI*)(std::int32_t, std::int32_t, char*,
                                                     std::int32_t*, char*, std::int32_t*);
using OVRA_IsSupportedFn = std::int32_t(WINAPI*)(const PluginFile*, std::int32_t, std::int32_t*);
using OVRA_GetImageInfoFn = std::int32_t(WINAPI*)(const PluginFile*, ImageInfo*);
using OVRA_GetImageFn = std::int32_t(WINAPI*)(const PluginFile*, HGLOBAL*, std::int32_t*,
                                              std::uint32_t);
