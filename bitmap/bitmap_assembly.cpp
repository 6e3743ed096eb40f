// The image operation: the BMP file image in one global memory block.
#include <cstring>

#include "bitmap/bitmap_layout.h"
#include "bitmap/dxt_decoder.h"
#include "bitmap/global_memory.h"
#include "bitmap/pixel_order.h"
#include "bitmap/pixel_source.h"
#include "plugin/plugin_vurir.h"
#include "vurir/format_detection.h"

namespace {

void Put16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t value) {
  Put16(p, value);
  Put16(p + 2, value >> 16);
}

// Fields not written stay 0 from the zero-filled block.
void WriteHeaders(std::uint8_t* block, const ImageInfo& info, const BitmapSizes& sizes) {
  block[0] = 'B';
  block[1] = 'M';
  Put32(block + 10, kBmpHeaderBytes);
  Put32(block + 14, kBmpInfoHeaderBytes);
  Put32(block + 18, info.width);
  // Positive although the rows follow in stored order: BMP readers then show
  // the first stored row at the bottom, which is how these textures are kept.
  Put32(block + 22, info.height);
  Put16(block + 26, 1);
  Put16(block + 28, info.bitCount);
  Put32(block + 30, 0);  // BI_RGB
  Put32(block + 34, sizes.imageSize);
}

}  // namespace

std::int32_t CPluginImageVurir::GetImage(const PluginFile* file, HGLOBAL* bitmap,
                                         std::int32_t* bitmapSize, std::uint32_t) const {
  *bitmapSize = 0;
  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  const std::int32_t infoResult = GetImageInfo(file, &info);
  if (infoResult != kResultOk) return infoResult;

  // Every refusal happens here, before anything is allocated, and reports the
  // one failure the host already knows.
  BitmapSizes sizes;
  PixelSource source;
  if (!ComputeBitmapSizes(info.width, info.height, info.bitCount, &sizes) ||
      !FindPixels(file->data, file->size, info.textureKind, info.width, info.height,
                  info.dataOffset, &source)) {
    return kResultNoMemory;
  }

  CGlobalHandleMemory memory;
  if (memory.Allocate(sizes.blockSize) == nullptr) return kResultNoMemory;
  auto* block = static_cast<std::uint8_t*>(memory.Lock());
  if (block == nullptr) return kResultNoMemory;  // the owner frees the block

  WriteHeaders(block, info, sizes);
  std::uint8_t* const pixelArea = block + kBmpHeaderBytes;
  const std::size_t pixelCount = std::size_t{info.width} * info.height;
  if (source.bytes != nullptr) {
    if (IsDxtKind(info.textureKind)) {
      // libsquish writes red-green-blue-alpha; the BMP wants blue first.
      if (!DecodeDxtToBgra(pixelArea, info.width, info.height, source.bytes, source.length,
                           source.squishFlag)) {
        return kResultNoMemory;
      }
    } else {
      CopyRgbaToBgra(pixelArea, source.bytes, pixelCount);
    }
  }
  const std::uint32_t fileBytes = kBmpHeaderBytes + sizes.imageSize;
  Put32(block + 2, fileBytes);

  memory.Unlock();
  *bitmap = memory.Detach();
  *bitmapSize = static_cast<std::int32_t>(fileBytes);
  return kResultOk;
}
