// Thumbnail speed and memory against the floor no thumbnailer can avoid:
// libsquish's bare decode of the whole texture into a warm buffer. The
// thumbnail is planned (detection, lookup) and rendered by the handler's own
// core, linked in, at the shell's usual sizes; the ratio is the median over
// rounds of ours / floor within a round, the two run back to back in
// alternating order. Peak memory is the most heap the thumbnail held at once
// beyond the file's bytes (operator new counted here), the returned bitmap
// apart. Same program natively and under Wine.
// Usage: thumbnail_bench [DATA-DIR]   (dxt1_N.bin, dxt5_N.bin, rgba8_N.bin from
//        scripts/bench; synthetic blocks when absent). VURIR_THUMBNAIL_ROUNDS
//        scales the rounds (default 1.0).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <squish.h>

#include "thumbnails/thumbnail_core.h"
#include "tools/container_writer.h"

// ---- Heap accounting: every operator new of this program, live and peak ----

namespace {
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;
constexpr std::size_t kHeader = 16;

void* Take(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &n, sizeof n);
  liveBytes += n;
  peakBytes = std::max(peakBytes, liveBytes);
  return p + kHeader;
}
void Give(void* q) {
  if (q == nullptr) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  liveBytes -= n;
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = Take(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Blocks with both endpoint orders and varied indices, so every libsquish
// path runs, when no encoder's data is at hand.
Bytes Synthetic(std::size_t n) {
  Bytes b(n);
  std::uint32_t s = 2463534242u;
  for (auto& v : b) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    v = static_cast<std::uint8_t>(s);
  }
  return b;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  const char* tag;
  std::uint32_t size;
  std::uint32_t cx;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string dataDir = argc > 1 ? argv[1] : "";
  const char* scale = std::getenv("VURIR_THUMBNAIL_ROUNDS");
  const double roundScale = scale != nullptr ? std::atof(scale) : 1.0;
  const Row rows[] = {{"DXT1", 256, 256},   {"DXT5", 256, 256},   {"RGBA8", 256, 256},
                      {"DXT1", 1024, 256},  {"DXT5", 1024, 256},  {"RGBA8", 1024, 256},
                      {"DXT1", 4096, 256},  {"DXT5", 4096, 256},  {"RGBA8", 4096, 256},
                      {"DXT1", 4096, 1024}, {"DXT5", 4096, 1024}, {"RGBA8", 4096, 1024}};
  std::printf("%-6s %6s %5s %11s %11s %7s %12s %12s %s\n", "format", "size", "cx", "thumb ms",
              "floor ms", "ratio", "peak bytes", "DIB bytes", "floor");
  int missed = 0;
  for (const Row& row : rows) {
    const std::string lower = row.tag[0] == 'R' ? "rgba8" : (row.tag[3] == '1' ? "dxt1" : "dxt5");
    container_writer::ContainerSpec spec = container_writer::TextureSpec(row.tag, row.size, row.size);
    Bytes pixels = dataDir.empty() ? Bytes{} : Load(dataDir + "/" + lower + "_" + std::to_string(row.size) + ".bin");
    if (pixels.size() != spec.pixels.size()) pixels = Synthetic(spec.pixels.size());
    spec.pixels = pixels;
    const Bytes file = container_writer::Build(spec).bytes;
    const bool rgba = row.tag[0] == 'R';
    const int flag = row.tag[3] == '1' ? squish::kDxt1 : squish::kDxt5;

    Bytes full(std::size_t{4} * row.size * row.size);  // the floor's warm buffer
    thumbnails::Plan plan;
    if (thumbnails::PlanThumbnail(file.data(), static_cast<std::uint32_t>(file.size()), row.cx, &plan) !=
        thumbnails::Status::kOk) {
      std::printf("%s %u: no plan\n", row.tag, row.size);
      return 1;
    }
    Bytes dib(std::size_t{4} * plan.thumbnail.width * plan.thumbnail.height);
    const auto thumbnail = [&] {
      thumbnails::Plan p;
      thumbnails::PlanThumbnail(file.data(), static_cast<std::uint32_t>(file.size()), row.cx, &p);
      return thumbnails::RenderThumbnail(p, dib.data(), std::size_t{4} * p.thumbnail.width) ==
             thumbnails::Status::kOk;
    };
    // The floor: what any thumbnailer must at least do with these pixels.
    const auto floor = [&] {
      if (rgba) {
        std::memcpy(full.data(), plan.source.bytes, full.size());
      } else {
        squish::DecompressImage(full.data(), static_cast<int>(row.size), static_cast<int>(row.size),
                                plan.source.bytes, flag);
      }
    };
    // Warm both, and measure the thumbnail's heap on its own.
    floor();
    const std::size_t before = liveBytes;
    peakBytes = liveBytes;
    if (!thumbnail()) return 1;
    const std::size_t peak = peakBytes - before;

    const std::uint32_t pixelsM = row.size * row.size / 65536;  // 1 at 256^2
    const int rounds = std::max(5, static_cast<int>(roundScale * (pixelsM >= 256 ? 9 : pixelsM >= 16 ? 31 : 301)));
    std::vector<double> ratios, ours, floors;
    for (int r = 0; r < rounds; ++r) {
      double t[2];
      for (int k = 0; k < 2; ++k) {
        const bool mineNow = (k == 0) == (r % 2 == 0);
        const auto start = Clock::now();
        if (mineNow) {
          thumbnail();
        } else {
          floor();
        }
        t[mineNow ? 0 : 1] = Seconds(Clock::now() - start);
      }
      ours.push_back(t[0]);
      floors.push_back(t[1]);
      ratios.push_back(t[0] / t[1]);
    }
    const double ratio = Median(ratios);
    const bool target = !rgba && (ratio > 1.2 || peak > (2u << 20));
    missed += target ? 1 : 0;
    std::printf("%-6s %5u^2 %5u %11.3f %11.3f %7.3f %12zu %12zu %s%s\n", row.tag, row.size, row.cx,
                1e3 * Median(ours), 1e3 * Median(floors), ratio, peak, dib.size(),
                rgba ? "memcpy" : "libsquish decode", target ? "  MISSED" : "");
  }
  std::printf("targets (DXT): ratio <= 1.2, peak <= 2 MiB: %s\n", missed == 0 ? "met" : "MISSED");
  return missed == 0 ? 0 : 1;
}
