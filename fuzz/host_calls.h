// The three file calls a host viewer makes, made the way a host makes them,
// with every promise the plug-in gives about them checked on the way. Shared
// by the fuzz targets, the corpus replay (native, and the real DLL under
// Wine), the guard-page host and the concurrency test, so each of them holds
// the plug-in to the same contract and hashes the same answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/windows_api.h"
#include "plugin/exports.h"
#include "plugin/host_records.h"

#if !defined(_WIN32)
#include "platform/native_seams.h"
#endif

namespace host_calls {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define HOST_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::host_calls::Fail(#condition, __FILE__, __LINE__))

// FNV-1a, 64-bit: the same value on every build for the same answers.
class Hash {
 public:
  void Add(const void* bytes, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
      value_ ^= p[i];
      value_ *= 0x100000001B3ull;
    }
  }
  void Add32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 24)};
    Add(b, 4);
  }
  void Add64(std::uint64_t v) {
    Add32(static_cast<std::uint32_t>(v));
    Add32(static_cast<std::uint32_t>(v >> 32));
  }
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ull;
};

struct Exports {
  OVRA_IsSupportedFn isSupported;
  OVRA_GetImageInfoFn getImageInfo;
  OVRA_GetImageFn getImage;
};

#if !defined(_WIN32)
// The plug-in linked into this program, called through the same pointers.
inline Exports LinkedExports() { return {&OVRA_IsSupported, &OVRA_GetImageInfo, &OVRA_GetImage}; }
#endif

struct Options {
  // Native only: the platform layer's counters are checked around every call.
  // Off where other threads allocate at the same time.
  bool checkCounters = true;
  // Native only: one more OVRA_GetImage whose allocation fails.
  bool failAllocation = false;
};

struct Answer {
  std::int32_t kindImage = 0;  // OVRA_IsSupported, plug-in type 2
  std::int32_t infoResult = 0;
  ImageInfo info{};
  std::int32_t imageResult = 0;
  std::int32_t bitmapSize = 0;
  std::uint64_t bitmapHash = 0;
  std::uint64_t hash = 0;  // everything above
};

constexpr std::uint8_t kFill = 0xA5;  // what the host left in its records

inline std::uintptr_t UntouchedHandleBits() { return 0x5EED0000u; }

// Windows keeps no count of a process's global memory blocks.
#if defined(_WIN32)
constexpr bool kCountersExist = false;
#else
constexpr bool kCountersExist = true;
#endif

inline std::size_t LiveBlocksNow() {
#if defined(_WIN32)
  return 0;
#else
  return native_platform::LiveBlocks();
#endif
}

inline std::size_t LocksNow() {
#if defined(_WIN32)
  return 0;
#else
  return native_platform::OutstandingLocks();
#endif
}

// One OVRA_GetImage as a host makes it. On success the block is checked and
// returned locked-free and still owned by the caller; on failure nothing may
// be held and the out cells must be as the contract says.
struct Image {
  std::int32_t result = 0;
  std::int32_t size = 0;
  HGLOBAL block = nullptr;
};

inline Image CallGetImage(const Exports& exports, const PluginFile& file, const Options& options) {
  const bool counters = options.checkCounters && kCountersExist;
  const std::size_t liveBefore = counters ? LiveBlocksNow() : 0;
  HGLOBAL untouched = reinterpret_cast<HGLOBAL>(UntouchedHandleBits());
  Image image;
  HGLOBAL out = untouched;
  std::int32_t size = 0x5A5A5A5A;
  image.result = exports.getImage(&file, &out, &size, 0);
  image.size = size;
  if (image.result != 0) {
    HOST_CHECK(image.result == 1);
    HOST_CHECK(size == 0);
    HOST_CHECK(out == untouched);
    if (counters) {
      HOST_CHECK(LiveBlocksNow() == liveBefore);
      HOST_CHECK(LocksNow() == 0);
    }
    return image;
  }
  HOST_CHECK(out != untouched && out != nullptr);
  image.block = out;
  if (counters) {
    HOST_CHECK(LiveBlocksNow() == liveBefore + 1);
    HOST_CHECK(LocksNow() == 0);
  }
  HOST_CHECK((GlobalFlags(out) & GMEM_LOCKCOUNT) == 0);
  HOST_CHECK(size >= 54);
  HOST_CHECK(GlobalSize(out) >= static_cast<SIZE_T>(size));
  // No block beyond what the file can justify: DXT1 turns 8 bytes into 64.
  // (Windows may round a block up, so only the native layer's exact sizes count.)
  HOST_CHECK(!kCountersExist || std::uint64_t{GlobalSize(out)} <= 54 + 8 * std::uint64_t{file.size});
  return image;
}

inline void FreeImage(const Image& image) {
  if (image.block != nullptr) HOST_CHECK(GlobalFree(image.block) == nullptr);
}

inline std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Runs the host's sequence on `size` bytes at `data`: IsSupported (types 1
// and 2), GetImageInfo on a prefilled record, GetImage twice, free. Aborts on
// any broken promise; returns the answers and their hash.
inline Answer Run(const Exports& exports, const std::uint8_t* data, std::uint32_t size,
                  const Options& options = Options()) {
  PluginFile file;
  std::memset(&file, 0, sizeof file);
  file.data = data;
  file.size = size;
  const bool counters = options.checkCounters && kCountersExist;
  const std::size_t liveBefore = counters ? LiveBlocksNow() : 0;
  Answer answer;

  std::int32_t kindOther = 0x5A5A5A5A;
  HOST_CHECK(exports.isSupported(&file, kPluginTypeOther, &kindOther) == 0);
  HOST_CHECK(kindOther == 0);
  std::int32_t kind = 0x5A5A5A5A;
  HOST_CHECK(exports.isSupported(&file, kPluginTypeImage, &kind) == 0);
  HOST_CHECK(kind >= 0 && kind <= 4);
  answer.kindImage = kind;

  ImageInfo info;
  std::memset(&info, kFill, sizeof info);
  answer.infoResult = exports.getImageInfo(&file, &info);
  HOST_CHECK(answer.infoResult == 0);
  std::uint8_t infoBytes[sizeof(ImageInfo)];
  std::memcpy(infoBytes, &info, sizeof info);
  if (kind == 0) {
    for (std::size_t i = 0; i < sizeof infoBytes; ++i) HOST_CHECK(infoBytes[i] == kFill);
  } else {
    HOST_CHECK(info.infoFlag == 1);
    HOST_CHECK(info.textureKind == kind);
    HOST_CHECK(info.fileSize == size);
    HOST_CHECK(info.text[0] == '\0');
    for (std::size_t i = 1; i < sizeof info.text; ++i) HOST_CHECK(infoBytes[i] == kFill);
    HOST_CHECK(info.bitCount == 32);
    // The tag lies in the file.
    HOST_CHECK(size >= 4 && info.dataOffset <= size - 4);
  }
  answer.info = info;

  const Image first = CallGetImage(exports, file, options);
  const Image second = CallGetImage(exports, file, options);
  HOST_CHECK(first.result == second.result);
  HOST_CHECK(first.size == second.size);
  answer.imageResult = first.result;
  answer.bitmapSize = first.size;
  if (first.result == 0) {
    const std::uint64_t width = kind == 0 ? 0 : info.width;
    const std::uint64_t height = kind == 0 ? 0 : info.height;
    const std::uint64_t expected = 54 + 4 * width * height;
    HOST_CHECK(static_cast<std::uint64_t>(first.size) == expected);
    HOST_CHECK(expected <= 54 + 8 * std::uint64_t{size});
    const auto* a = static_cast<const std::uint8_t*>(GlobalLock(first.block));
    const auto* b = static_cast<const std::uint8_t*>(GlobalLock(second.block));
    HOST_CHECK(a != nullptr && b != nullptr);
    HOST_CHECK(a[0] == 'B' && a[1] == 'M');
    HOST_CHECK(Le32(a + 2) == static_cast<std::uint32_t>(first.size));
    HOST_CHECK(Le32(a + 10) == 54);
    const auto n = static_cast<std::size_t>(first.size);
    HOST_CHECK(std::memcmp(a, b, n) == 0);
    Hash bitmap;
    bitmap.Add(a, n);  // touches every byte, so MSan sees any left unset
    answer.bitmapHash = bitmap.Value();
    GlobalUnlock(first.block);
    GlobalUnlock(second.block);
  }
  FreeImage(first);
  FreeImage(second);

#if !defined(_WIN32)
  if (options.failAllocation) {
    native_platform::FailNextAllocation();
    const Image failed = CallGetImage(exports, file, options);
    native_platform::FailNextAllocations(0);
    HOST_CHECK(failed.result == 1);
  }
#endif
  if (counters) {
    HOST_CHECK(LiveBlocksNow() == liveBefore);
    HOST_CHECK(LocksNow() == 0);
  }

  Hash all;
  all.Add32(static_cast<std::uint32_t>(answer.kindImage));
  all.Add32(static_cast<std::uint32_t>(answer.infoResult));
  all.Add(infoBytes, sizeof infoBytes);
  all.Add32(static_cast<std::uint32_t>(answer.imageResult));
  all.Add32(static_cast<std::uint32_t>(answer.bitmapSize));
  all.Add64(answer.bitmapHash);
  answer.hash = all.Value();
  return answer;
}

}  // namespace host_calls
