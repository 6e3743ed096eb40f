// Stands in for vurir/byte_reader.h in the twin target's own build of the
// plug-in (this directory comes first on its include path): the real reader,
// renamed, with each read recorded before it is made.
#pragma once

#define ByteReader ByteReaderBase
#include "../../../vurir/byte_reader.h"
#undef ByteReader

#include "fuzz/read_trace.h"

class ByteReader : public ByteReaderBase {
 public:
  using ByteReaderBase::ByteReaderBase;

  const std::uint8_t* Span(std::uint32_t offset, std::uint32_t length) const {
    read_trace::Record({read_trace::Op::kSpan, offset, length, 0, nullptr});
    return ByteReaderBase::Span(offset, length);
  }
  bool Read32(std::uint32_t offset, std::uint32_t* value) const {
    read_trace::Record({read_trace::Op::kRead32, offset, 4, 0, nullptr});
    return ByteReaderBase::Read32(offset, value);
  }
  bool Read16(std::uint32_t offset, std::uint16_t* value) const {
    read_trace::Record({read_trace::Op::kRead16, offset, 2, 0, nullptr});
    return ByteReaderBase::Read16(offset, value);
  }
  NameMatch CompareName(std::uint32_t offset, const char* name,
                        std::uint32_t lengthWithZero) const {
    read_trace::Record({read_trace::Op::kName, offset, lengthWithZero, 0,
                        reinterpret_cast<const std::uint8_t*>(name)});
    return ByteReaderBase::CompareName(offset, name, lengthWithZero);
  }
  bool Find(std::uint32_t begin, std::uint32_t endExclusive, const std::uint8_t* needle,
            std::uint32_t needleLength, std::uint32_t* position) const {
    read_trace::Record({read_trace::Op::kFind, begin, needleLength, endExclusive, needle});
    return ByteReaderBase::Find(begin, endExclusive, needle, needleLength, position);
  }
};
