// The plug-in's own picture of a file, through its OVRA_GetImage linked into
// the test, as a viewer shows it: what a thumbnail must be the average of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin/exports.h"
#include "tests/thumbnails/reference.h"

namespace thumbnail_reference {

// False when the plug-in gives no picture (an error, or no texture).
inline bool PluginPicture(const std::vector<std::uint8_t>& file, Picture* picture) {
  PluginFile host{};
  host.data = file.data();
  host.size = static_cast<std::uint32_t>(file.size());
  HGLOBAL handle = nullptr;
  std::int32_t size = 0;
  if (OVRA_GetImage(&host, &handle, &size, 0) != 0 || handle == nullptr) return false;
  const auto* bmp = static_cast<const std::uint8_t*>(GlobalLock(handle));
  const bool ok = bmp != nullptr && FromBmp(bmp, static_cast<std::size_t>(size), picture);
  GlobalUnlock(handle);
  GlobalFree(handle);
  return ok && picture->width != 0 && picture->height != 0;
}

}  // namespace thumbnail_reference
