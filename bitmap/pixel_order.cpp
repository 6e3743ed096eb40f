#include "bitmap/pixel_order.h"

#include "platform/cpu.h"

#if VURIR_X86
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
    destination[0] = source[2];
    destination[1] = source[1];
    destination[2] = source[0];
    destination[3] = source[3];
  }
}

#if VURIR_X86
namespace {

VURIR_TARGET("ssse3")
inline __m128i SwapMask() {
  return _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
}

VURIR_TARGET("ssse3")
void SwapRedBlueVector(std::uint8_t* pixels, std::size_t count) {
  const __m128i mask = SwapMask();
  std::size_t i = 0;
  for (; count - i >= 4; i += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(pixels + 4 * i);
    _mm_storeu_si128(p, _mm_shuffle_epi8(_mm_loadu_si128(p), mask));
  }
  SwapRedBlueScalar(pixels + 4 * i, count - i);
}

VURIR_TARGET("ssse3")
void CopyVector(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  const __m128i mask = SwapMask();
  std::size_t i = 0;
  for (; count - i >= 4; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), _mm_shuffle_epi8(v, mask));
  }
  CopyRgbaToBgraScalar(destination + 4 * i, source + 4 * i, count - i);
}

}  // namespace
#endif

bool SwapRedBlueSsse3(std::uint8_t* pixels, std::size_t count) {
#if VURIR_X86
  if (!cpu::HasSsse3()) return false;
  SwapRedBlueVector(pixels, count);
  return true;
#else
  (void)pixels;
  (void)count;
  return false;
#endif
}

bool CopyRgbaToBgraSsse3(std::uint8_t* destination, const std::uint8_t* source,
                         std::size_t count) {
#if VURIR_X86
  if (!cpu::HasSsse3()) return false;
  CopyVector(destination, source, count);
  return true;
#else
  (void)destination;
  (void)source;
  (void)count;
  return false;
#endif
}

void SwapRedBlue(std::uint8_t* pixels, std::size_t count) {
  if (!SwapRedBlueSsse3(pixels, count)) SwapRedBlueScalar(pixels, count);
}

void CopyRgbaToBgra(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  if (!CopyRgbaToBgraSsse3(destination, source, count)) {
    CopyRgbaToBgraScalar(destination, source, count);
  }
}
