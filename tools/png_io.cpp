#include "tools/png_io.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace vurir_tools {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

bool Fail(int code, const char* what, std::string* error) {
  if (code == SPNG_IO_EOF || code == SPNG_EOF) {
    *error = std::string(what) + " is truncated";
    return false;
  }
  *error = std::string(what) + ": " + spng_strerror(code);
  return false;
}

}  // namespace

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>* png, std::string* error) {
  if (picture.width == 0 || picture.height == 0) {
    *error = "a PNG cannot hold an empty picture (" + std::to_string(picture.width) + "x" +
             std::to_string(picture.height) + ")";
    return false;
  }
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    *error = "out of memory";
    return false;
  }
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Photographic textures: Paeth alone and a lighter zlib level write files as
  // small as the defaults (every filter tried, level 6) in about half the time.
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 3);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_PAETH);
  spng_ihdr ihdr = {};
  ihdr.width = picture.width;
  ihdr.height = picture.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc != 0) return Fail(rc, "PNG header", error);
  rc = spng_encode_image(ctx.get(), picture.rgba.data(), picture.rgba.size(), SPNG_FMT_PNG,
                         SPNG_ENCODE_FINALIZE);
  if (rc != 0) return Fail(rc, "PNG encoding", error);
  std::size_t length = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &rc);
  if (buffer == nullptr) return Fail(rc, "PNG encoding", error);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  png->assign(bytes, bytes + length);
  std::free(buffer);  // the buffer now belongs to us; libspng allocates it with malloc
  return true;
}

bool DecodePng(const std::vector<std::uint8_t>& png, std::uint32_t maxSide, Picture* picture,
               std::string* error) {
  Context ctx(spng_ctx_new(0));
  if (!ctx) {
    *error = "out of memory";
    return false;
  }
  // Ancillary chunks are not needed; bounding them keeps a hostile file small.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
  spng_set_image_limits(ctx.get(), maxSide, maxSide);
  int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size());
  if (rc != 0) return Fail(rc, "PNG", error);
  spng_ihdr ihdr = {};
  rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc == SPNG_EWIDTH || rc == SPNG_EHEIGHT || rc == SPNG_EUSER_WIDTH ||
      rc == SPNG_EUSER_HEIGHT) {
    *error = "PNG is larger than " + std::to_string(maxSide) + " pixels on a side";
    return false;
  }
  if (rc != 0) return Fail(rc, "PNG", error);
  std::size_t length = 0;
  rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &length);
  if (rc != 0) return Fail(rc, "PNG", error);
  picture->width = ihdr.width;
  picture->height = ihdr.height;
  picture->rgba.assign(length, 0);
  rc = spng_decode_image(ctx.get(), picture->rgba.data(), length, SPNG_FMT_RGBA8,
                         SPNG_DECODE_TRNS);
  if (rc != 0) return Fail(rc, "PNG", error);
  return true;
}

}  // namespace vurir_tools
