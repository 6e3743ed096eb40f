// The two recognition operations of the plug-in: detection and image information.
#include <cstring>

#include "plugin/plugin_vurir.h"
#include "vurir/format_detection.h"

std::int32_t CPluginImageVurir::IsSupportedImage(const PluginFile* file, std::int32_t* kind) const {
  *kind = kKindNone;
  TextureLocation location{};
  *kind = DetectTexture(file->data, file->size, &location);
  return kResultOk;
}

// Detection and the lookup it runs give the location at once, so it is kept
// rather than looked up a second time; the values written are the same.
std::int32_t CPluginImageVurir::GetImageInfo(const PluginFile* file, ImageInfo* info) const {
  TextureLocation location{};
  const TextureKind kind = DetectTexture(file->data, file->size, &location);
  if (kind == kKindNone) return kResultOk;  // the record stays exactly as it was
  info->infoFlag = 1;
  info->textureKind = kind;
  info->fileSize = file->size;
  info->text[0] = '\0';
  info->width = static_cast<std::uint16_t>(location.width);
  info->height = static_cast<std::uint16_t>(location.height);
  info->dataOffset = location.tagOffset;
  info->bitCount = 32;
  return kResultOk;
}
