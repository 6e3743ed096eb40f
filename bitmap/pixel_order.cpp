#include "bitmap/pixel_order.h"

#include "platform/cpu.h"

#if VURIR_X86
#include <immintrin.h>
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

constexpr char kShuffle[16] = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};

// Sixteen pixels a step: one shuffle per 16 bytes is cheap, so the unrolled
// loop runs at the speed of its loads and stores, near memcpy's in cache.
VURIR_TARGET("ssse3")
void CopySsse3(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShuffle));
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    const auto* in = reinterpret_cast<const __m128i*>(source + 4 * i);
    auto* out = reinterpret_cast<__m128i*>(destination + 4 * i);
    const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
    const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
    _mm_storeu_si128(out, _mm_shuffle_epi8(a, mask));
    _mm_storeu_si128(out + 1, _mm_shuffle_epi8(b, mask));
    _mm_storeu_si128(out + 2, _mm_shuffle_epi8(c, mask));
    _mm_storeu_si128(out + 3, _mm_shuffle_epi8(d, mask));
  }
  for (; count - i >= 4; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), _mm_shuffle_epi8(v, mask));
  }
  CopyRgbaToBgraScalar(destination + 4 * i, source + 4 * i, count - i);
}

// vpshufb shuffles within each 128-bit half, which is all 4-byte pixels need.
VURIR_TARGET("avx2")
void CopyAvx2(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  const __m256i mask =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kShuffle)));
  std::size_t i = 0;
  for (; count - i >= 32; i += 32) {
    const auto* in = reinterpret_cast<const __m256i*>(source + 4 * i);
    auto* out = reinterpret_cast<__m256i*>(destination + 4 * i);
    const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1);
    const __m256i c = _mm256_loadu_si256(in + 2), d = _mm256_loadu_si256(in + 3);
    _mm256_storeu_si256(out, _mm256_shuffle_epi8(a, mask));
    _mm256_storeu_si256(out + 1, _mm256_shuffle_epi8(b, mask));
    _mm256_storeu_si256(out + 2, _mm256_shuffle_epi8(c, mask));
    _mm256_storeu_si256(out + 3, _mm256_shuffle_epi8(d, mask));
  }
  CopySsse3(destination + 4 * i, source + 4 * i, count - i);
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

bool SwapRedBlueAvx2(std::uint8_t* pixels, std::size_t count) {
  return CopyRgbaToBgraAvx2(pixels, pixels, count);
}

#if VURIR_X86
namespace {

using CopyFn = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// Runs a vector path only where the CPU has its instructions.
bool CopyIf(bool supported, CopyFn copy, std::uint8_t* destination, const std::uint8_t* source,
            std::size_t count) {
  if (!supported) return false;
  copy(destination, source, count);
  return true;
}

}  // namespace

bool CopyRgbaToBgraSse2(std::uint8_t* destination, const std::uint8_t* source,
                        std::size_t count) {
  return CopyIf(cpu::HasSse2(), CopySse2, destination, source, count);
}

bool CopyRgbaToBgraSsse3(std::uint8_t* destination, const std::uint8_t* source,
                         std::size_t count) {
  return CopyIf(cpu::HasSsse3(), CopySsse3, destination, source, count);
}

bool CopyRgbaToBgraAvx2(std::uint8_t* destination, const std::uint8_t* source,
                        std::size_t count) {
  return CopyIf(cpu::HasAvx2(), CopyAvx2, destination, source, count);
}
#else
bool CopyRgbaToBgraSse2(std::uint8_t*, const std::uint8_t*, std::size_t) { return false; }
bool CopyRgbaToBgraSsse3(std::uint8_t*, const std::uint8_t*, std::size_t) { return false; }
bool CopyRgbaToBgraAvx2(std::uint8_t*, const std::uint8_t*, std::size_t) { return false; }
#endif

void SwapRedBlue(std::uint8_t* pixels, std::size_t count) {
  CopyRgbaToBgra(pixels, pixels, count);
}

void CopyRgbaToBgra(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  if (CopyRgbaToBgraAvx2(destination, source, count)) return;
  if (CopyRgbaToBgraSsse3(destination, source, count)) return;
  if (CopyRgbaToBgraSse2(destination, source, count)) return;
  CopyRgbaToBgraScalar(destination, source, count);
}
