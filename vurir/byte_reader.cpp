#include "vurir/byte_reader.h"

#include <cstring>

#include "platform/cpu.h"

#if VURIR_X86
#include <emmintrin.h>
#endif

namespace byte_scan {

// Candidate starts are first[0 .. count); every byte of a match lies in
// first[0 .. count + length - 1), which the caller has checked.
const std::uint8_t* FindScalar(const std::uint8_t* first, std::uint32_t count,
                               const std::uint8_t* needle, std::uint32_t length) {
  const std::uint8_t* p = first;
  const std::uint8_t* const stop = first + count;
  while (p < stop) {
    const void* hit = std::memchr(p, needle[0], static_cast<std::size_t>(stop - p));
    if (hit == nullptr) return nullptr;
    p = static_cast<const std::uint8_t*>(hit);
    if (std::memcmp(p, needle, length) == 0) return p;
    ++p;
  }
  return nullptr;
}

namespace {

#if VURIR_X86
// Filters 16 candidates at a time on the needle's first byte and one later
// byte, then confirms the few survivors; far faster than the C runtime's
// memchr in the DLL, and close to memory bandwidth on object data.
VURIR_TARGET("sse2")
const std::uint8_t* FindSse2Vector(const std::uint8_t* first, std::uint32_t count,
                             const std::uint8_t* needle, std::uint32_t length) {
  const std::uint32_t k = length - 2;  // e.g. the 'D' of "PTexture2D\0", rarer than the zero
  const __m128i a = _mm_set1_epi8(static_cast<char>(needle[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(needle[k]));
  std::uint32_t i = 0;
  for (; count - i >= 16; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i + k));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(first + i + bit, needle, length) == 0) return first + i + bit;
      mask &= mask - 1;
    }
  }
  return FindScalar(first + i, count - i, needle, length);
}
#endif

}  // namespace

bool FindSse2(const std::uint8_t* first, std::uint32_t count, const std::uint8_t* needle,
              std::uint32_t length, const std::uint8_t** hit) {
#if VURIR_X86
  if (!cpu::HasSse2()) return false;
  *hit = FindSse2Vector(first, count, needle, length);
  return true;
#else
  (void)first;
  (void)count;
  (void)needle;
  (void)length;
  (void)hit;
  return false;
#endif
}

}  // namespace byte_scan

bool ByteReader::Find(std::uint32_t begin, std::uint32_t endExclusive, const std::uint8_t* needle,
                      std::uint32_t needleLength, std::uint32_t* position) const {
  if (needleLength < 2 || size_ < needleLength) return false;
  const std::uint32_t lastStart = size_ - needleLength;
  if (endExclusive > lastStart) endExclusive = lastStart + 1;
  if (begin >= endExclusive) return false;
  const std::uint32_t count = endExclusive - begin;
  const std::uint8_t* hit = nullptr;
  if (!byte_scan::FindSse2(data_ + begin, count, needle, needleLength, &hit)) {
    hit = byte_scan::FindScalar(data_ + begin, count, needle, needleLength);
  }
  if (hit == nullptr) return false;
  *position = static_cast<std::uint32_t>(hit - data_);
  return true;
}
