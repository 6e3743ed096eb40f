// Turns fuzzer bytes into one container written twice: little-endian and
// big-endian, equal in every field's value. Counts, offsets, names, object
// distance, value offsets, tag, width, height and pixel length are chosen by
// the bytes, with boundary values picked often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace twin_generator {

struct Twins {
  std::vector<std::uint8_t> little;
  std::vector<std::uint8_t> big;
};

Twins Make(const std::uint8_t* data, std::size_t size);

}  // namespace twin_generator
