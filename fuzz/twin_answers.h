// Both containers of a twin pair through the host's calls, and one hash of
// the two answers, for every build that replays the twin corpus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/host_calls.h"
#include "fuzz/twin_generator.h"

namespace twin_answers {

struct Answers {
  twin_generator::Twins twins;
  host_calls::Answer little;
  host_calls::Answer big;
  std::uint64_t hash = 0;
};

inline Answers Run(const host_calls::Exports& exports, const std::uint8_t* data, std::size_t size,
                   const host_calls::Options& options = host_calls::Options()) {
  Answers a;
  a.twins = twin_generator::Make(data, size);
  a.little = host_calls::Run(exports, a.twins.little.data(),
                             static_cast<std::uint32_t>(a.twins.little.size()), options);
  a.big = host_calls::Run(exports, a.twins.big.data(),
                          static_cast<std::uint32_t>(a.twins.big.size()), options);
  host_calls::Hash h;
  h.Add64(a.little.hash);
  h.Add64(a.big.hash);
  a.hash = h.Value();
  return a;
}

}  // namespace twin_answers
