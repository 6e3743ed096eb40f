// Eight host threads calling OVRA_IsSupported, OVRA_GetImageInfo and
// OVRA_GetImage many times, first each on its own file, then all on the same
// file; every answer must equal the one a single thread got, and nothing may
// stay allocated or locked. Under ThreadSanitizer any data race fails it.
//   vurir_concurrency_test [rounds]
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/host_calls.h"
#include "tools/container_writer.h"

namespace cw = container_writer;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  constexpr int kThreads = 8;

  // Files of every kind, a larger one of each decoder, and a few refusals.
  std::vector<std::vector<std::uint8_t>> files;
  for (const bool be : {false, true}) {
    for (const char* tag : {"DXT1", "DXT3", "DXT5", "RGBA8"}) {
      files.push_back(cw::Build(cw::TextureSpec(tag, 5, 3, be)).bytes);
      files.push_back(cw::Build(cw::TextureSpec(tag, 64, 48, be)).bytes);
    }
  }
  std::vector<std::uint8_t> cut = files[1];
  cut.resize(cut.size() - 1);  // pixel data one byte short
  files.push_back(cut);
  files.push_back(std::vector<std::uint8_t>(64, 0));

  const host_calls::Exports exports = host_calls::LinkedExports();
  std::vector<std::uint64_t> expected;
  for (const auto& f : files) {
    expected.push_back(
        host_calls::Run(exports, f.data(), static_cast<std::uint32_t>(f.size())).hash);
  }

  host_calls::Options shared;
  shared.checkCounters = false;  // the counters are global; other threads move them
  std::atomic<int> mismatches{0};
  std::atomic<long> calls{0};
  auto phase = [&](bool sameFile) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          const std::size_t i = sameFile ? 3 : static_cast<std::size_t>(t + r) % files.size();
          const auto& f = files[i];
          const host_calls::Answer a =
              host_calls::Run(exports, f.data(), static_cast<std::uint32_t>(f.size()), shared);
          if (a.hash != expected[i]) ++mismatches;
          ++calls;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  };
  phase(false);
  phase(true);

  const std::size_t live = native_platform::LiveBlocks();
  const std::size_t locks = native_platform::OutstandingLocks();
  std::printf("concurrency: %ld host sequences on %d threads, %d different answers, %lu blocks and %lu locks left\n",
              calls.load(), kThreads, mismatches.load(), static_cast<unsigned long>(live),
              static_cast<unsigned long>(locks));
  return mismatches.load() == 0 && live == 0 && locks == 0 ? 0 : 1;
}
