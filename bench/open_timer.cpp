// The native side of the browser page's speed figure: opens one texture file
// through vurir.so as a viewer does (dlopen, the exports by name) and times
// what the page's worker times for the same file: IsSupported, GetImageInfo
// and GetImage, then locking the block, copying the bitmap out and freeing it.
//   vurir_open_timer PLUGIN FILE ROUNDS    prints "calls_ms with_bitmap_ms", medians
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "plugin/exports.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vurir_open_timer PLUGIN FILE ROUNDS\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "vurir_open_timer: %s\n", dlerror());
    return 2;
  }
  const auto isSupported = reinterpret_cast<OVRA_IsSupportedFn>(dlsym(library, "OVRA_IsSupported"));
  const auto getImageInfo =
      reinterpret_cast<OVRA_GetImageInfoFn>(dlsym(library, "OVRA_GetImageInfo"));
  const auto getImage = reinterpret_cast<OVRA_GetImageFn>(dlsym(library, "OVRA_GetImage"));
  if (isSupported == nullptr || getImageInfo == nullptr || getImage == nullptr) {
    std::fprintf(stderr, "vurir_open_timer: %s lacks the image exports\n", argv[1]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const bool opened = in.is_open();
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const int rounds = std::atoi(argv[3]);
  if (!opened || in.bad() || bytes.empty() || rounds < 1) {
    std::fprintf(stderr, "vurir_open_timer: cannot read %s, or no rounds\n", argv[2]);
    return 2;
  }

  // PluginFile as the 32-bit host lays it out, the name inline after it.
  alignas(PluginFile) unsigned char record[offsetof(PluginFile, name) + 260] = {};
  auto* file = new (record) PluginFile{};
  file->data = bytes.data();
  file->size = static_cast<std::uint32_t>(bytes.size());
  std::strcpy(reinterpret_cast<char*>(record + offsetof(PluginFile, name)), "timed.dds.vurir");

  std::vector<double> calls, withBitmap;
  std::vector<std::uint8_t> bitmap;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::int32_t kind = 0;
    isSupported(file, kPluginTypeImage, &kind);
    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    getImageInfo(file, &info);
    HGLOBAL handle = nullptr;
    std::int32_t size = 0;
    const std::int32_t code = getImage(file, &handle, &size, 0);
    const void* pixels = code == 0 && handle != nullptr ? GlobalLock(handle) : nullptr;
    if (kind == 0 || pixels == nullptr || size <= 0) {
      std::fprintf(stderr, "vurir_open_timer: the plug-in did not open %s\n", argv[2]);
      return 1;
    }
    calls.push_back(MillisecondsSince(start));
    const auto* first = static_cast<const std::uint8_t*>(pixels);
    bitmap.assign(first, first + size);
    GlobalUnlock(handle);
    GlobalFree(handle);
    withBitmap.push_back(MillisecondsSince(start));
  }
  std::printf("%.3f %.3f\n", Median(calls), Median(withBitmap));
  return 0;
}
