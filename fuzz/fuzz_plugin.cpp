// Raw bytes through the exports, as a host calls them, with every promise of
// the calls checked (host_calls.h). About one input in 16, chosen by its
// hash so a replay repeats it, also sees an allocation fail.
#include <cstddef>
#include <cstdint>

#include "fuzz/host_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  host_calls::Hash input;
  input.Add(data, size);
  host_calls::Options options;
  options.failAllocation = input.Value() % 16 == 0;
  host_calls::Run(host_calls::LinkedExports(), data, static_cast<std::uint32_t>(size), options);
  return 0;
}
