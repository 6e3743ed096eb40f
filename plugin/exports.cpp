/*
 * Passes the host's C calls on to the single object thePlugin. Each export wraps its call in
 * Guarded, which returns the plug-in's own result or, if an exception escapes, a failure code
 * chosen for that export. IsSupported and GetImage also zero an output before entering Guarded, so
 * an early exception leaves a defined value there.
 */
#include "plugin/exports.h"

#include "plugin/plugin_vurir.h"

namespace {

// Nothing may unwind into the host: whatever escapes becomes `onFailure`.
template <typename Operation>
std::int32_t Guarded(std::int32_t onFailure, Operation operation) noexcept {
  try {
    // The lambdas capture the export's parameters by reference, which holds because they run here,
    // before the export returns.
    return operation();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace

extern "C" {

VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_GetPluginInfo(PluginInfo* info) noexcept {
  return Guarded(kResultOk, [&] { return thePlugin.GetPluginInfo(info); });
}

VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_GetSupportedExt(std::int32_t pluginType, std::int32_t index,
                                         char* descriptionBuffer, std::int32_t* descriptionLength,
                                         char* patternBuffer,
                                         std::int32_t* patternLength) noexcept {
  // CPluginBase::GetSupportedExt gives this same code for an unknown type or row.
  return Guarded(kResultBadArgument, [&] {
    return thePlugin.GetSupportedExt(pluginType, index, descriptionBuffer, descriptionLength,
                                     patternBuffer, patternLength);
  });
}

VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_IsSupported(const PluginFile* file, std::int32_t pluginType,
                                     std::int32_t* supportedKind) noexcept {
  *supportedKind = 0;
  // After an exception the result is still kResultOk, and *supportedKind keeps the 0 stored above
  // unless the plug-in had already written it.
  return Guarded(kResultOk, [&] {
    if (pluginType == kPluginTypeOther) return thePlugin.IsSupportedType1(file, supportedKind);
    if (pluginType == kPluginTypeImage) return thePlugin.IsSupportedImage(file, supportedKind);
    return kResultOk;
  });
}

VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_GetImageInfo(const PluginFile* file, ImageInfo* info) noexcept {
  return Guarded(kResultOk, [&] { return thePlugin.GetImageInfo(file, info); });
}

VURIR_HOST_ENTRY std::int32_t WINAPI OVRA_GetImage(const PluginFile* file, HGLOBAL* bitmap,
                                  std::int32_t* bitmapSize, std::uint32_t extra) noexcept {
  *bitmapSize = 0;
  // kResultNoMemory stands for whatever was thrown, not just a failed allocation.
  return Guarded(kResultNoMemory,
                 [&] { return thePlugin.GetImage(file, bitmap, bitmapSize, extra); });
}

}  // extern "C"

#if defined(_WIN32)
// Static initialisation has built thePlugin before this runs; there is
// nothing else to do for any notification.
extern "C" VURIR_HOST_ENTRY BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
