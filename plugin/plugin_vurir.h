// The concrete plug-in: the image operations for VurirEngine textures.
#pragma once

#include "plugin/plugin_base.h"

class CPluginImageVurir : public CPluginBase {
 public:
  CPluginImageVurir() noexcept;
  ~CPluginImageVurir() override;

  std::int32_t IsSupportedImage(const PluginFile* file, std::int32_t* kind) const override;
  std::int32_t GetImageInfo(const PluginFile* file, ImageInfo* info) const override;
  std::int32_t GetImage(const PluginFile* file, HGLOBAL* bitmap, std::int32_t* bitmapSize,
                        std::uint32_t extra) const override;
};

// The one instance every export acts on; constant after construction.
extern const CPluginImageVurir thePlugin;
