#include "bitmap/pixel_order.h"

#include "platform/cpu.h"

#if VURIR_X86
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

void SwapRedBlueScalar(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    const std::uint8_t red = pixels[0];
    pixels[0] = pixels[2];
    pixels[2] = red;
  }
}

void CopyRgbaToBgraScalar(std::uint8_t* destination, const std::uint8_t* source,
                          std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, destination += 4, source += 4) {
    // All four read before any is written, so destination may be source.
    const std::uint8_t red = source[0], green = source[1], blue = source[2], alpha = source[3];
    destination[0] = blue;
    destination[1] = green;
    destination[2] = red;
    destination[3] = alpha;
  }
}

#if VURIR_X86
namespace {

// Four pixels a step, the last count % 4 the scalar way. Unaligned loads and
// stores: the pixel area starts 54 bytes into its block.
VURIR_TARGET("sse2")
void CopySse2(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  std::size_t i = 0;
  for (; count - i >= 4; i += 4) {
    // Each pixel a word 0xAABBGGRR: keep GG and AA, move RR up and BB down.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
    const __m128i red = _mm_slli_epi32(_mm_and_si128(v, low), 16);
    const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i),
                     _mm_or_si128(_mm_and_si128(v, greenAlpha), _mm_or_si128(red, blue)));
  }
  CopyRgbaToBgraScalar(destination + 4 * i, source + 4 * i, count - i);
}

VURIR_TARGET("ssse3")
void CopySsse3(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t i = 0;
  for (; count - i >= 4; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), _mm_shuffle_epi8(v, mask));
  }
  CopyRgbaToBgraScalar(destination + 4 * i, source + 4 * i, count - i);
}

}  // namespace
#endif

// In place is a copy onto itself: each step loads its 16 bytes before it
// stores them.
bool SwapRedBlueSse2(std::uint8_t* pixels, std::size_t count) {
  return CopyRgbaToBgraSse2(pixels, pixels, count);
}

bool SwapRedBlueSsse3(std::uint8_t* pixels, std::size_t count) {
  return CopyRgbaToBgraSsse3(pixels, pixels, count);
}

bool CopyRgbaToBgraSse2(std::uint8_t* destination, const std::uint8_t* source,
                        std::size_t count) {
#if VURIR_X86
  if (!cpu::HasSse2()) return false;
  CopySse2(destination, source, count);
  return true;
#else
  (void)destination;
  (void)source;
  (void)count;
  return false;
#endif
}

bool CopyRgbaToBgraSsse3(std::uint8_t* destination, const std::uint8_t* source,
                         std::size_t count) {
#if VURIR_X86
  if (!cpu::HasSsse3()) return false;
  CopySsse3(destination, source, count);
  return true;
#else
  (void)destination;
  (void)source;
  (void)count;
  return false;
#endif
}

void SwapRedBlue(std::uint8_t* pixels, std::size_t count) {
  CopyRgbaToBgra(pixels, pixels, count);
}

void CopyRgbaToBgra(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  if (CopyRgbaToBgraSsse3(destination, source, count)) return;
  if (CopyRgbaToBgraSse2(destination, source, count)) return;
  CopyRgbaToBgraScalar(destination, source, count);
}
