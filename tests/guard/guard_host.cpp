// The file calls on bytes placed flush against a no-access page, once with
// the page right after the last byte and once right before the first, so a
// read of even one byte outside the file faults. Inputs: every truncation of
// small valid containers (each kind, both byte orders) and seeded mutations
// of them, all in one process. Built natively (mmap/mprotect) and for
// Windows (VirtualAlloc/PAGE_NOACCESS, the real vurir.dll through
// LoadLibrary, called as a foreign-compiled viewer calls it, optionally
// relocated); both print the same digest of every answer, which the stage
// compares.
//   vurir_guard_host [--dll vurir.dll [--relocated]] [mutations]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/host_calls.h"
#include "tools/container_writer.h"

#if defined(_WIN32)
#include "tests/win32/host_abi.h"
#endif

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

std::size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Room for `bytes` plus one guard page, the guard after or before the bytes.
class GuardedBuffer {
 public:
  // Maps the rounded-up data pages, one spare page and the guard page together, then closes the
  // guard. With 4096-byte pages and 100 bytes, dataPages is 2 and total_ is 12288: a guard after
  // lies at offset 8192 with the data at 8092, a guard before at offset 0 with the data at 4096.
  // With 0 bytes, data() points at an edge of the guard page.
  GuardedBuffer(std::size_t bytes, bool guardAfter) : page_(PageSize()) {
    const std::size_t dataPages = (bytes + page_ - 1) / page_ + 1;
    total_ = (dataPages + 1) * page_;
#if defined(_WIN32)
    base_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    HOST_CHECK(base_ != nullptr);
    DWORD old = 0;
    std::uint8_t* guard = guardAfter ? base_ + dataPages * page_ : base_;
    HOST_CHECK(VirtualProtect(guard, page_, PAGE_NOACCESS, &old) != 0);
#else
    void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    HOST_CHECK(p != MAP_FAILED);
    base_ = static_cast<std::uint8_t*>(p);
    std::uint8_t* guard = guardAfter ? base_ + dataPages * page_ : base_;
    HOST_CHECK(mprotect(guard, page_, PROT_NONE) == 0);
#endif
    // Only the side facing the guard is flush; with the guard after, the start address is often
    // unaligned.
    data_ = guardAfter ? base_ + dataPages * page_ - bytes : base_ + page_;
  }
  ~GuardedBuffer() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, total_);
#endif
  }
  // Each buffer owns its mapping, so a copy would release the same range twice.
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  std::uint8_t* data() { return data_; }

 private:
  std::size_t page_;
  std::size_t total_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

// Running totals for a set of inputs. runs grows by two for each input, one per guard side, while
// hash and found take in only the guard-after answer.
struct Digest {
  host_calls::Hash hash;
  std::size_t runs = 0;
  std::size_t found = 0;  // answers with a nonzero kind
};

// Runs the calls on a fresh copy for each guard side. The guard-after pass must come first, since
// it sets the hash that the second pass is compared with.
void RunGuarded(const host_calls::Exports& exports, const std::vector<std::uint8_t>& bytes,
                Digest* digest) {
  std::uint64_t first = 0;
  for (const bool guardAfter : {true, false}) {
    GuardedBuffer buffer(bytes.size(), guardAfter);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    const host_calls::Answer answer =
        host_calls::Run(exports, buffer.data(), static_cast<std::uint32_t>(bytes.size()));
    if (guardAfter) {
      first = answer.hash;
      digest->hash.Add64(answer.hash);
      if (answer.kindImage != 0) ++digest->found;
    } else {
      HOST_CHECK(answer.hash == first);  // where the bytes lie changes nothing
    }
    ++digest->runs;
  }
}

// Deterministic in every build: no library random numbers.
class XorShift {
 public:
  // The seed must be nonzero: a zero state stays zero through each shift and xor.
  explicit XorShift(std::uint32_t seed) : x_(seed) {}
  std::uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }

 private:
  std::uint32_t x_;
};

// Works on its own copy and makes one to four edits: a random byte, an edge value over up to four
// bytes, a cut, or one flipped bit. The order of rng calls is part of the result, so changing it
// changes the printed digest.
std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> bytes, XorShift& rng) {
  static const std::uint32_t kEdges[] = {0,          1,          0xFFFFFFFFu, 0xFFFFFFFCu,
                                         0x7FFFFFFFu, 0x80000000u, 0x40000000u, 0x0000FFFFu,
                                         0x00010000u, 0x00008000u, 16,          17};
  const std::uint32_t edits = 1 + rng.Below(4);
  // A cut at offset 0 empties the file; stopping there keeps Below from dividing by zero.
  for (std::uint32_t e = 0; e < edits && !bytes.empty(); ++e) {
    const auto at = rng.Below(static_cast<std::uint32_t>(bytes.size()));
    switch (rng.Below(4)) {
      case 0:
        bytes[at] = static_cast<std::uint8_t>(rng.Next());
        break;
      case 1: {
        const std::uint32_t v = kEdges[rng.Below(sizeof kEdges / sizeof kEdges[0])];
        for (std::uint32_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
          // Byte order is drawn anew for each byte, so a value may land in mixed order. For
          // 0x00010000 the 1 falls at i = 2 in little-endian order and at i = 1 in big-endian
          // order. Near the end of the file the value is clipped, not appended.
          bytes[at + i] = static_cast<std::uint8_t>(rng.Below(2) ? v >> (8 * i) : v >> (24 - 8 * i));
        }
        break;
      }
      case 2:
        bytes.resize(at);
        break;
      default:
        bytes[at] ^= static_cast<std::uint8_t>(1u << rng.Below(8));
        break;
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  host_calls::Exports exports{};
#if defined(_WIN32)
  if (arg + 1 >= argc || std::strcmp(argv[arg], "--dll") != 0) {
    std::fprintf(stderr, "usage: vurir_guard_host --dll vurir.dll [--relocated] [mutations]\n");
    return 2;
  }
  host_abi::Plugin plugin;
  const bool relocate = arg + 2 < argc && std::strcmp(argv[arg + 2], "--relocated") == 0;
  if (!host_abi::Load(std::string(argv[arg + 1]),
                      relocate ? host_abi::Placement::kRelocated : host_abi::Placement::kPreferred,
                      &plugin)) {
    std::fprintf(stderr, "vurir_guard_host: cannot load %s\n", argv[arg + 1]);
    return 2;
  }
  exports = {plugin.isSupported, plugin.getImageInfo, plugin.getImage};
  // Leaves arg at the optional mutation count: argv[4] with --relocated, argv[3] without.
  if (relocate) ++arg;
  arg += 2;
#else
  exports = host_calls::LinkedExports();
#endif
  // A count that is not a number parses as 0, which skips the mutations.
  const std::uint32_t mutations =
      arg < argc ? static_cast<std::uint32_t>(std::strtoul(argv[arg], nullptr, 10)) : 4000;

  namespace cw = container_writer;
  struct Size { std::uint32_t w, h; };
  // Two byte orders, four tags and three sizes give 24 containers; 5x3 and 1x1 do not fill whole
  // 4x4 blocks.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> fixtures;
  for (const bool be : {false, true}) {
    for (const char* tag : {"DXT1", "DXT3", "DXT5", "RGBA8"}) {
      for (const Size s : {Size{4, 4}, Size{5, 3}, Size{1, 1}}) {
        fixtures.emplace_back(std::string(tag) + (be ? "-be-" : "-le-") + std::to_string(s.w) +
                                  "x" + std::to_string(s.h),
                              cw::Build(cw::TextureSpec(tag, s.w, s.h, be)).bytes);
      }
    }
  }

  Digest all;
  for (const auto& fixture : fixtures) {
    Digest one;
    const std::vector<std::uint8_t>& bytes = fixture.second;
    // Both ends are included, so a file of 100 bytes gives 101 prefixes and 202 guarded runs.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      RunGuarded(exports, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)), &one);
    }
    HOST_CHECK(one.found > 0);  // the whole file, at least, is a texture
    std::printf("truncations %-14s %4lu bytes %016llx\n", fixture.first.c_str(),
                static_cast<unsigned long>(bytes.size()),
                static_cast<unsigned long long>(one.hash.Value()));
    all.hash.Add64(one.hash.Value());
    all.runs += one.runs;
  }
  Digest mutated;
  XorShift rng(0xC0FFEEu);
  for (std::uint32_t i = 0; i < mutations; ++i) {
    // The fixture is drawn in a statement of its own, ahead of Mutate, so the random numbers are
    // used in the same order in each build.
    const auto& fixture = fixtures[rng.Below(static_cast<std::uint32_t>(fixtures.size()))].second;
    RunGuarded(exports, Mutate(fixture, rng), &mutated);
  }
  std::printf("mutations %lu %016llx (%lu still textures)\n", static_cast<unsigned long>(mutations),
              static_cast<unsigned long long>(mutated.hash.Value()),
              static_cast<unsigned long>(mutated.found));
  all.hash.Add64(mutated.hash.Value());
  all.runs += mutated.runs;
  std::printf("digest %016llx over %lu guarded runs\n", static_cast<unsigned long long>(all.hash.Value()),
              static_cast<unsigned long>(all.runs));
  return 0;
}
