/*
 * Finds the first place in a byte buffer where a short byte string occurs, using the widest vector
 * instructions the CPU offers. ByteReader::Find cuts the search range to starts where a whole
 * match fits, then tries AVX2, SSE2 and plain code in that order. The vector entry points return
 * whether they ran at all; the match itself comes back through `hit`, null when there is none.
 * Within a scan, the remainder too short for one block size is passed down to the next smaller
 * one, so each route gives the same, lowest match.
 */
#include "vurir/byte_reader.h"

#include <cstring>

#include "platform/cpu.h"

#if VURIR_X86
#include <immintrin.h>
#endif

namespace byte_scan {

// Candidate starts are first[0 .. count); every byte of a match lies in
// first[0 .. count + length - 1), which the caller has checked.
const std::uint8_t* FindScalar(const std::uint8_t* first, std::uint32_t count,
                               const std::uint8_t* needle, std::uint32_t length) {
  const std::uint8_t* p = first;
  const std::uint8_t* const stop = first + count;
  while (p < stop) {
    // memchr looks only at candidate starts, while the memcmp below may read up to length - 1
    // bytes past `stop`, which the checked range allows.
    const void* hit = std::memchr(p, needle[0], static_cast<std::size_t>(stop - p));
    if (hit == nullptr) return nullptr;
    p = static_cast<const std::uint8_t*>(hit);
    if (std::memcmp(p, needle, length) == 0) return p;
    // Advances by one byte, not by the needle's length, because matches can overlap a failed try:
    // "aab" in "aaab" fails at 0 and is found at 1.
    ++p;
  }
  return nullptr;
}

#if VURIR_X86
namespace {

// The needle's first byte and one later byte filter the candidates, 64 at a
// time; the rare survivors are confirmed in full. A filter of our own keeps
// the scan near memory speed in the DLL too, where the C runtime's memchr is
// slow. No load reaches past first[count + k - 1], inside the checked range
// because k = length - 2.
bool Confirm(const std::uint8_t* at, std::uint64_t mask, const std::uint8_t* needle,
             std::uint32_t length, const std::uint8_t** hit) {
  // Bits are taken lowest first, so the earliest match wins: mask 10100 tries offset 2, then 4.
  // The zero test also protects __builtin_ctzll, which is undefined for 0.
  for (; mask != 0; mask &= mask - 1) {
    const std::uint8_t* p = at + __builtin_ctzll(mask);
    if (std::memcmp(p, needle, length) == 0) {
      *hit = p;
      return true;
    }
  }
  return false;
}

// Bit n of the result is set when p[n] equals the first filter byte and p[n + k] the second. The
// loads need no alignment but read 16 bytes from both p and p + k.
VURIR_TARGET("sse2")
inline unsigned Candidates16(const std::uint8_t* p, std::uint32_t k, __m128i a, __m128i b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
}

VURIR_TARGET("sse2")
const std::uint8_t* FindSse2Vector(const std::uint8_t* first, std::uint32_t count,
                                   const std::uint8_t* needle, std::uint32_t length) {
  // Needs length >= 2, which Find checks; a shorter one would wrap around. For the 11-byte name k
  // is 9. With length 2, k is 0 and both filters test the same byte, which memcmp makes good.
  const std::uint32_t k = length - 2;  // the 'D' of "PTexture2D\0", rarer than its zero
  const __m128i a = _mm_set1_epi8(static_cast<char>(needle[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(needle[k]));
  const std::uint8_t* hit = nullptr;
  std::uint32_t i = 0;
  // Written as a subtraction because i + 64 could wrap for a count near 2^32. A count of 100 takes
  // one block of 64, two of 16, and leaves 4 starts to FindScalar.
  for (; count - i >= 64; i += 64) {
    const std::uint8_t* p = first + i;
    // Each part is widened before its shift, since shifting a 32-bit value by 32 or more is
    // undefined.
    const std::uint64_t mask = std::uint64_t{Candidates16(p, k, a, b)} |
                               std::uint64_t{Candidates16(p + 16, k, a, b)} << 16 |
                               std::uint64_t{Candidates16(p + 32, k, a, b)} << 32 |
                               std::uint64_t{Candidates16(p + 48, k, a, b)} << 48;
    if (mask != 0 && Confirm(p, mask, needle, length, &hit)) return hit;
  }
  for (; count - i >= 16; i += 16) {
    if (Confirm(first + i, Candidates16(first + i, k, a, b), needle, length, &hit)) return hit;
  }
  return FindScalar(first + i, count - i, needle, length);
}

VURIR_TARGET("avx2")
const std::uint8_t* FindAvx2Vector(const std::uint8_t* first, std::uint32_t count,
                                   const std::uint8_t* needle, std::uint32_t length) {
  const std::uint32_t k = length - 2;
  const __m256i a = _mm256_set1_epi8(static_cast<char>(needle[0]));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(needle[k]));
  const std::uint8_t* hit = nullptr;
  std::uint32_t i = 0;
  for (; count - i >= 64; i += 64) {
    const std::uint8_t* p = first + i;
    const auto* x = reinterpret_cast<const __m256i*>(p);
    const auto* y = reinterpret_cast<const __m256i*>(p + k);
    const __m256i low = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(x), a),
                                         _mm256_cmpeq_epi8(_mm256_loadu_si256(y), b));
    // x + 1 is 32 bytes on, as x points to 32-byte vectors.
    const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(x + 1), a),
                                          _mm256_cmpeq_epi8(_mm256_loadu_si256(y + 1), b));
    const __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) continue;
    // movemask returns a signed int. Without the cast to 32 bits unsigned, a set bit 31 would be
    // extended into the upper half and mark false candidates there.
    const std::uint64_t mask =
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
    if (Confirm(p, mask, needle, length, &hit)) return hit;
  }
  // Fewer than 64 starts are left, so only the 16-byte loop and the scalar tail run there.
  return FindSse2Vector(first + i, count - i, needle, length);
}
using FindFn = const std::uint8_t* (*)(const std::uint8_t*, std::uint32_t, const std::uint8_t*,
                                      std::uint32_t);

// Runs a vector scan only where the CPU has its instructions.
bool FindIf(bool supported, FindFn find, const std::uint8_t* first, std::uint32_t count,
            const std::uint8_t* needle, std::uint32_t length, const std::uint8_t** hit) {
  // False means "not run" and leaves *hit untouched; a scan that ran without a match returns true
  // with a null *hit.
  if (!supported) return false;
  *hit = find(first, count, needle, length);
  return true;
}

}  // namespace

bool FindSse2(const std::uint8_t* first, std::uint32_t count, const std::uint8_t* needle,
              std::uint32_t length, const std::uint8_t** hit) {
  return FindIf(cpu::HasSse2(), FindSse2Vector, first, count, needle, length, hit);
}

bool FindAvx2(const std::uint8_t* first, std::uint32_t count, const std::uint8_t* needle,
              std::uint32_t length, const std::uint8_t** hit) {
  return FindIf(cpu::HasAvx2(), FindAvx2Vector, first, count, needle, length, hit);
}
#else
// On other processors neither vector scan exists; reporting "not run" sends Find on to FindScalar.
bool FindSse2(const std::uint8_t*, std::uint32_t, const std::uint8_t*, std::uint32_t,
              const std::uint8_t**) {
  return false;
}

bool FindAvx2(const std::uint8_t*, std::uint32_t, const std::uint8_t*, std::uint32_t,
              const std::uint8_t**) {
  return false;
}
#endif

}  // namespace byte_scan

// Matches may start in [begin, endExclusive) but may extend past its end, as far as the buffer
// goes. *position is counted from the start of the buffer, not from `begin`, and is left alone on
// failure.
bool ByteReader::Find(std::uint32_t begin, std::uint32_t endExclusive, const std::uint8_t* needle,
                      std::uint32_t needleLength, std::uint32_t* position) const {
  // The second test keeps the subtraction below from wrapping.
  if (needleLength < 2 || size_ < needleLength) return false;
  const std::uint32_t lastStart = size_ - needleLength;
  // With 100 bytes and a needle of 11 the last start is 89, so the end is cut to 90 and a match
  // there ends exactly at byte 100.
  if (endExclusive > lastStart) endExclusive = lastStart + 1;
  if (begin >= endExclusive) return false;
  const std::uint32_t count = endExclusive - begin;
  const std::uint8_t* hit = nullptr;
  // A scan that ran and found nothing also ends this chain, so the range is not searched again by
  // a slower one.
  if (!byte_scan::FindAvx2(data_ + begin, count, needle, needleLength, &hit) &&
      !byte_scan::FindSse2(data_ + begin, count, needle, needleLength, &hit)) {
    hit = byte_scan::FindScalar(data_ + begin, count, needle, needleLength);
  }
  if (hit == nullptr) return false;
  *position = static_cast<std::uint32_t>(hit - data_);
  return true;
}
