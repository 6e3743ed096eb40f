// A record of every read the container reader makes, for the twin target:
// which operation, where, and how far. The twin check uses it to tell a real
// difference between the byte orders from one the file itself forces (a
// number read from bytes that are not a number of the container).
#pragma once

#include <cstdint>
#include <vector>

namespace read_trace {

enum class Op : std::uint8_t { kSpan, kRead32, kRead16, kName, kFind };

struct Event {
  Op op;
  std::uint32_t offset;
  std::uint32_t length;  // bytes (kSpan, kRead*), needle length (kName, kFind)
  std::uint32_t end;     // kFind: end of the candidate range
  const std::uint8_t* needle;
  bool operator==(const Event& o) const {
    return op == o.op && offset == o.offset && length == o.length && end == o.end &&
           needle == o.needle;
  }
};

void Start();
std::vector<Event> Stop();
void Record(const Event& event);

}  // namespace read_trace
