#include "tools/png_io.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/cpu.h"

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

// Writing: every row filtered with Paeth, then zlib's run-length strategy,
// chosen by measurement on a photograph at 1024^2 and 4096^2 (see
// docs/performance.md): Paeth leaves runs of equal bytes that Z_RLE codes
// about as tightly as ImageMagick's default PNG (adaptive filters, zlib level
// 7), at three to four times libspng's speed. zlib's levels 1-3 and libspng's
// own filtering were slower; libdeflate level 2 slower and larger, level 1
// faster but over 1.1 times ImageMagick's size.
namespace {

constexpr std::size_t kChunkBytes = 1u << 18;  // IDAT payload per chunk
constexpr std::size_t kBandBytes = 1u << 16;   // filtered bytes handed to zlib at once

// In 16-bit arithmetic (every term fits), which lets the compiler use twice
// the lanes it would for int: about 6 GB/s with AVX2 against 2 GB/s.
inline std::uint8_t PaethPredictor(std::uint8_t left, std::uint8_t up, std::uint8_t upLeft) {
  const auto a = static_cast<std::int16_t>(left), b = static_cast<std::int16_t>(up),
             c = static_cast<std::int16_t>(upLeft);
  const auto d1 = static_cast<std::int16_t>(b - c), d2 = static_cast<std::int16_t>(a - c),
             d3 = static_cast<std::int16_t>(d1 + d2);
  const auto pa = static_cast<std::int16_t>(d1 < 0 ? -d1 : d1),
             pb = static_cast<std::int16_t>(d2 < 0 ? -d2 : d2),
             pc = static_cast<std::int16_t>(d3 < 0 ? -d3 : d3);
  return (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : upLeft);
}

// One row, Paeth against the row above (`above` null for the first row, which
// PNG filters as if a row of zeros lay above it). Written so that the compiler
// vectorises the loop; the callers below compile it for several targets.
__attribute__((always_inline)) inline void PaethRowBody(std::uint8_t* out, const std::uint8_t* row,
                                                        const std::uint8_t* above,
                                                        std::size_t bytes) {
  if (above == nullptr) {  // Paeth over zeros is Sub
    for (std::size_t i = 0; i < 4 && i < bytes; ++i) out[i] = row[i];
    for (std::size_t i = 4; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
    return;
  }
  for (std::size_t i = 0; i < 4 && i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
  }
  for (std::size_t i = 4; i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - PaethPredictor(row[i - 4], above[i], above[i - 4]));
  }
}

#if VURIR_X86
VURIR_TARGET("avx2")
void PaethRowAvx2(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* above,
                  std::size_t bytes) {
  PaethRowBody(out, row, above, bytes);
}
VURIR_TARGET("sse2")
void PaethRowSse2(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* above,
                  std::size_t bytes) {
  PaethRowBody(out, row, above, bytes);
}
#endif
void PaethRowPlain(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* above,
                   std::size_t bytes) {
  PaethRowBody(out, row, above, bytes);
}

using PaethRowFn = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t);

PaethRowFn ChoosePaethRow() {
#if VURIR_X86
  if (cpu::HasAvx2()) return PaethRowAvx2;
  if (cpu::HasSse2()) return PaethRowSse2;
#endif
  return PaethRowPlain;
}

void PutBigEndian(std::vector<std::uint8_t>* out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out->push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void PutChunk(std::vector<std::uint8_t>* out, const char type[4], const std::uint8_t* data,
              std::size_t length) {
  PutBigEndian(out, static_cast<std::uint32_t>(length));
  const std::size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  if (length != 0) out->insert(out->end(), data, data + length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out->data() + start, length + 4);
  PutBigEndian(out, static_cast<std::uint32_t>(crc));
}

struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

}  // namespace

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>* png, std::string* error) {
  if (picture.width == 0 || picture.height == 0) {
    *error = "a PNG cannot hold an empty picture (" + std::to_string(picture.width) + "x" +
             std::to_string(picture.height) + ")";
    return false;
  }
  const std::size_t rowBytes = std::size_t{4} * picture.width;
  if (picture.width > 0x7FFFFFFFu / 4 || picture.height > 0x7FFFFFFFu ||
      picture.rgba.size() / rowBytes < picture.height) {
    *error = "picture too large for PNG or its pixels missing";
    return false;
  }
  DeflateStream stream;
  // Level matters little to Z_RLE; memLevel 9 gives it the largest blocks.
  if (deflateInit2(&stream.z, 1, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) {
    *error = "out of memory";
    return false;
  }
  stream.open = true;

  png->clear();
  // Room for the worst case up front (pages untouched stay unallocated), so
  // the file is never copied while it grows.
  const uLong bound = deflateBound(&stream.z, static_cast<uLong>(picture.rgba.size() + picture.height));
  png->reserve(static_cast<std::size_t>(bound) + static_cast<std::size_t>(bound) / kChunkBytes * 12 + 64);
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png->insert(png->end(), kSignature, kSignature + 8);
  std::uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(picture.width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(picture.height >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 6;  // truecolour with alpha; compression, filter method, interlace stay 0
  PutChunk(png, "IHDR", ihdr, sizeof ihdr);

  const PaethRowFn paethRow = ChoosePaethRow();
  const std::size_t bandRows = kBandBytes / (rowBytes + 1) > 0 ? kBandBytes / (rowBytes + 1) : 1;
  std::vector<std::uint8_t> band(bandRows * (rowBytes + 1));
  std::vector<std::uint8_t> idat(kChunkBytes);
  stream.z.next_out = idat.data();
  stream.z.avail_out = static_cast<uInt>(idat.size());
  // Hands `bytes` of filtered rows to zlib (the last call with Z_FINISH),
  // writing an IDAT chunk each time the output buffer fills.
  auto compress = [&](std::size_t bytes, int flush) {
    stream.z.next_in = band.data();
    stream.z.avail_in = static_cast<uInt>(bytes);
    for (;;) {
      const int rc = deflate(&stream.z, flush);
      if (rc == Z_STREAM_ERROR) return false;
      const bool full = stream.z.avail_out == 0;
      if (full || rc == Z_STREAM_END) {
        PutChunk(png, "IDAT", idat.data(), idat.size() - stream.z.avail_out);
        stream.z.next_out = idat.data();
        stream.z.avail_out = static_cast<uInt>(idat.size());
      }
      if (rc == Z_STREAM_END) return true;
      if (!full && stream.z.avail_in == 0 && flush != Z_FINISH) return true;
    }
  };
  for (std::uint32_t y = 0; y < picture.height;) {
    const std::size_t rows = std::min<std::size_t>(bandRows, picture.height - y);
    for (std::size_t r = 0; r < rows; ++r, ++y) {
      std::uint8_t* out = band.data() + r * (rowBytes + 1);
      const std::uint8_t* row = picture.rgba.data() + rowBytes * y;
      out[0] = y == 0 ? 1 : 4;  // Sub for the first row (Paeth there is Sub), else Paeth
      paethRow(out + 1, row, y == 0 ? nullptr : row - rowBytes, rowBytes);
    }
    const bool last = y == picture.height;
    if (!compress(rows * (rowBytes + 1), last ? Z_FINISH : Z_NO_FLUSH)) {
      *error = "PNG encoding failed in zlib";
      return false;
    }
  }
  PutChunk(png, "IEND", nullptr, 0);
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
