// The one way container bytes are read: every read names an offset and a
// length and is refused, never clamped or zero-filled, unless it lies wholly
// inside [0, size). The checks are written so that they cannot wrap.
#pragma once

#include <cstddef>
#include <cstdint>

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::uint32_t size, bool bigEndian)
      : data_(data), size_(data == nullptr ? 0 : size), bigEndian_(bigEndian) {}

  std::uint32_t Size() const { return size_; }
  bool BigEndian() const { return bigEndian_; }

  bool Contains(std::uint32_t offset, std::uint32_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Address of `length` bytes at `offset`, or null when they are not all inside.
  const std::uint8_t* Span(std::uint32_t offset, std::uint32_t length) const {
    return Contains(offset, length) ? data_ + offset : nullptr;
  }

  bool Read32(std::uint32_t offset, std::uint32_t* value) const {
    const std::uint8_t* p = Span(offset, 4);
    if (p == nullptr) return false;
    *value = bigEndian_ ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                           std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]})
                        : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                           std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]});
    return true;
  }

  bool Read16(std::uint32_t offset, std::uint16_t* value) const {
    const std::uint8_t* p = Span(offset, 2);
    if (p == nullptr) return false;
    *value = static_cast<std::uint16_t>(bigEndian_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
    return true;
  }

  enum class NameMatch { kDiffers, kEqual, kRunsOffEnd };

  // Compares the zero-terminated name at `offset` with `name` (whose zero is
  // part of the comparison). Bytes are read only until the first difference;
  // a name whose bytes still agree when the file ends has no terminator
  // inside the file and is reported as such.
  NameMatch CompareName(std::uint32_t offset, const char* name, std::uint32_t lengthWithZero) const {
    if (offset > size_) return NameMatch::kRunsOffEnd;
    const std::uint32_t available = size_ - offset;
    const std::uint8_t* p = data_ + offset;
    for (std::uint32_t i = 0; i < lengthWithZero; ++i) {
      if (i == available) return NameMatch::kRunsOffEnd;
      if (p[i] != static_cast<std::uint8_t>(name[i])) return NameMatch::kDiffers;
    }
    return NameMatch::kEqual;
  }

  // First offset p with begin <= p < endExclusive at which `needle` lies
  // wholly inside the file; returns false when there is none.
  bool Find(std::uint32_t begin, std::uint32_t endExclusive, const std::uint8_t* needle,
            std::uint32_t needleLength, std::uint32_t* position) const;

 private:
  const std::uint8_t* data_;
  std::uint32_t size_;
  bool bigEndian_;
};

// The scan's implementations behind ByteReader::Find, for tests and
// benchmarks: candidates first[0 .. count), every byte of a match inside
// first[0 .. count + length - 1). The vector ones return false (and leave
// `hit` alone) where the CPU lacks the instructions.
namespace byte_scan {
const std::uint8_t* FindScalar(const std::uint8_t* first, std::uint32_t count,
                               const std::uint8_t* needle, std::uint32_t length);
bool FindSse2(const std::uint8_t* first, std::uint32_t count, const std::uint8_t* needle,
              std::uint32_t length, const std::uint8_t** hit);
bool FindAvx2(const std::uint8_t* first, std::uint32_t count, const std::uint8_t* needle,
              std::uint32_t length, const std::uint8_t** hit);
}  // namespace byte_scan
