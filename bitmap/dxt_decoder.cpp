#include "bitmap/dxt_decoder.h"

#include <climits>

#include <squish.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "bitmap/pixel_order.h"

static_assert(kSquishDxt1 == squish::kDxt1 && kSquishDxt3 == squish::kDxt3 &&
                  kSquishDxt5 == squish::kDxt5,
              "flag values match libsquish");

std::uint64_t DxtStorageBytes(DxtFormat format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t blocks =
      ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
  return blocks * (format == DxtFormat::kDxt1 ? 8u : 16u);
}

namespace {

enum class Plan { kRefuse, kNothing, kDecode };

Plan CheckDecode(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                 const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag) {
  DxtFormat format;
  switch (squishFlag) {
    case squish::kDxt1: format = DxtFormat::kDxt1; break;
    case squish::kDxt3: format = DxtFormat::kDxt3; break;
    case squish::kDxt5: format = DxtFormat::kDxt5; break;
    default: return Plan::kRefuse;
  }
  if (width == 0 || height == 0) return Plan::kNothing;  // nothing to decode, nothing read
  // libsquish forms pitch * y + 4 * x in int.
  if (std::uint64_t{width} * height * 4 > static_cast<std::uint64_t>(INT_MAX)) return Plan::kRefuse;
  if (rgba == nullptr || blocks == nullptr) return Plan::kRefuse;
  if (DxtStorageBytes(format, width, height) > blocksLength) return Plan::kRefuse;
  return Plan::kDecode;
}

}  // namespace

bool DecodeDxt(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag) {
  const Plan plan = CheckDecode(rgba, width, height, blocks, blocksLength, squishFlag);
  if (plan != Plan::kDecode) return plan == Plan::kNothing;
  squish::DecompressImage(rgba, static_cast<int>(width), static_cast<int>(height), blocks,
                          squishFlag);
  return true;
}

#if defined(__x86_64__)
namespace {

// One row of a block (four pixels) with red and blue exchanged. SSE2 is part
// of x86-64.
inline void PutRowSwapped(std::uint8_t* out, const std::uint8_t* in) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i greenAlpha = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>(0xFF00FF00u)));
  const __m128i redBlue = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
  const __m128i swapped = _mm_or_si128(_mm_slli_epi32(redBlue, 16), _mm_srli_epi32(redBlue, 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(greenAlpha, swapped));
}

}  // namespace

bool DecodeDxtToBgra(std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                     const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag) {
  const Plan plan = CheckDecode(bgra, width, height, blocks, blocksLength, squishFlag);
  if (plan != Plan::kDecode) return plan == Plan::kNothing;
  // libsquish decodes each block into 64 bytes; we place its rows ourselves,
  // exchanged on the way, where DecompressImage would copy them pixel by
  // pixel and leave the exchange to a second pass.
  const std::size_t blockBytes = squishFlag == squish::kDxt1 ? 8 : 16;
  const std::size_t pitch = std::size_t{4} * width;
  const std::uint32_t wholeColumns = width / 4;
  const std::uint8_t* block = blocks;
  alignas(16) squish::u8 decoded[64];
  for (std::uint32_t y = 0; y < height; y += 4) {
    const std::uint32_t rows = height - y < 4 ? height - y : 4;
    std::uint8_t* top = bgra + pitch * y;
    for (std::uint32_t column = 0; column < wholeColumns; ++column, block += blockBytes) {
      squish::Decompress(decoded, block, squishFlag);
      std::uint8_t* out = top + 16 * std::size_t{column};
      for (std::uint32_t r = 0; r < rows; ++r) PutRowSwapped(out + pitch * r, decoded + 16 * r);
    }
    if (wholeColumns * 4 != width) {  // the partial block at the row's end
      squish::Decompress(decoded, block, squishFlag);
      block += blockBytes;
      const std::uint32_t x = wholeColumns * 4;
      for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; x + c < width; ++c) {
          const std::uint8_t* in = decoded + 16 * r + 4 * c;
          std::uint8_t* out = top + pitch * r + 4 * std::size_t{x + c};
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = in[3];
        }
      }
    }
  }
  return true;
}

#else

bool DecodeDxtToBgra(std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                     const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag) {
  const Plan plan = CheckDecode(bgra, width, height, blocks, blocksLength, squishFlag);
  if (plan != Plan::kDecode) return plan == Plan::kNothing;
  // Bands of whole block rows, about 32 KiB of pixels each and at least one
  // block row, so each band is still in the first-level cache when exchanged.
  const std::uint32_t blockRowPixelBytes = 16 * width;
  const std::uint32_t bandRows =
      4 * (blockRowPixelBytes >= 32768 ? 1 : 32768 / blockRowPixelBytes);
  const std::size_t blockBytes = squishFlag == squish::kDxt1 ? 8 : 16;
  const std::size_t blockRowBytes = ((width + 3) / 4) * blockBytes;
  for (std::uint32_t y = 0; y < height; y += bandRows) {
    const std::uint32_t rows = height - y < bandRows ? height - y : bandRows;
    std::uint8_t* band = bgra + std::size_t{4} * width * y;
    squish::DecompressImage(band, static_cast<int>(width), static_cast<int>(rows),
                            blocks + blockRowBytes * (y / 4), squishFlag);
    SwapRedBlue(band, std::size_t{width} * rows);
  }
  return true;
}

#endif
