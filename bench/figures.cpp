#include "bench/figures.h"

#include <squish.h>

#include <algorithm>
#include <cstring>

#include "bitmap/pixel_order.h"
#include "platform/cpu.h"
#include "platform/windows_api.h"

#if VURIR_X86
#include <emmintrin.h>
#endif

#if !defined(_WIN32)
#include <chrono>
#endif

namespace bench {
namespace {

constexpr std::uint32_t kBmpHeader = 54;

// Keeps results the compiler must not drop.
volatile std::uint32_t g_sink;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Milliseconds(double seconds) {
  return seconds < 1e-3 ? Format("%.1f us", seconds * 1e6) : Format("%.2f ms", seconds * 1e3);
}

// What no code of ours can avoid: a fresh zero-filled movable block of the
// same size, and libsquish decoding straight into it.
double TimeDecodeFloor(DecodeFn decode, const std::uint8_t* blocks, std::uint32_t width,
                       std::uint32_t height, int flag) {
  const double start = Now();
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4 * width * height + kBmpHeader);
  auto* block = static_cast<std::uint8_t*>(GlobalLock(handle));
  decode(block + kBmpHeader, static_cast<int>(width), static_cast<int>(height), blocks, flag);
  GlobalUnlock(handle);
  GlobalFree(handle);
  const double end = Now();
  return end - start;
}

// The zero-filled block alone: what the host's allocator costs in a call.
double TimeBlock(std::uint32_t bytes) {
  const double start = Now();
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  g_sink = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GlobalLock(handle)));
  GlobalUnlock(handle);
  GlobalFree(handle);
  const double end = Now();
  return end - start;
}

double TimeWarmDecode(DecodeFn decode, std::vector<std::uint8_t>* warm, const std::uint8_t* blocks,
                      std::uint32_t width, std::uint32_t height, int flag) {
  const double start = Now();
  decode(warm->data(), static_cast<int>(width), static_cast<int>(height), blocks, flag);
  const double end = Now();
  g_sink = (*warm)[0];
  return end - start;
}

double TimeCopyFloor(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  const double start = Now();
  const std::size_t bytes = std::size_t{4} * width * height;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes + kBmpHeader);
  auto* block = static_cast<std::uint8_t*>(GlobalLock(handle));
  std::memcpy(block + kBmpHeader, pixels, bytes);
  GlobalUnlock(handle);
  GlobalFree(handle);
  const double end = Now();
  return end - start;
}

// The reorder and memcpy alone, between warm buffers: how far the shuffle
// itself is from a plain copy, without allocation or page faults.
double TimeWarmReorder(std::vector<std::uint8_t>* warm, const std::uint8_t* source, bool reorder) {
  const double start = Now();
  if (reorder) {
    CopyRgbaToBgra(warm->data(), source, warm->size() / 4);
  } else {
    std::memcpy(warm->data(), source, warm->size());
  }
  const double end = Now();
  g_sink = (*warm)[0];
  return end - start;
}

double TimeIsSupported(const PluginApi& api, const PluginFile* file) {
  std::int32_t kind = 0;
  const double start = Now();
  api.isSupported(file, 2, &kind);
  const double end = Now();
  g_sink = static_cast<std::uint32_t>(kind);
  return end - start;
}

#if VURIR_X86
VURIR_TARGET("sse2")
std::uint32_t SumWordsSse2(const std::uint8_t* p, std::size_t bytes) {
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  std::size_t i = 0;
  for (; bytes - i >= 64; i += 64) {
    a = _mm_add_epi32(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    b = _mm_add_epi32(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
    c = _mm_add_epi32(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
    d = _mm_add_epi32(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
  }
  const __m128i s = _mm_add_epi32(_mm_add_epi32(a, b), _mm_add_epi32(c, d));
  std::uint32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), s);
  std::uint32_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; i < bytes; ++i) sum += p[i];
  return sum;
}
#endif

std::uint32_t SumWords(const std::uint8_t* p, std::size_t bytes) {
#if VURIR_X86
  if (cpu::HasSse2()) return SumWordsSse2(p, bytes);
#endif
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, p + i, 4);
    sum += word;
  }
  return sum;
}

// Reading every byte once: the rate no scan of the same bytes can beat.
double TimeReadWords(const std::vector<std::uint8_t>& bytes) {
  const double start = Now();
  const std::uint32_t sum = SumWords(bytes.data(), bytes.size());
  const double end = Now();
  g_sink = sum;
  return end - start;
}

double TimeSmallSequence(const PluginApi& api, const PluginFile* file) {
  const double start = Now();
  std::int32_t kind = 0;
  api.isSupported(file, 2, &kind);
  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  api.getImageInfo(file, &info);
  HGLOBAL bitmap = nullptr;
  std::int32_t size = 0;
  if (api.getImage(file, &bitmap, &size, 0) == 0) GlobalFree(bitmap);
  const double end = Now();
  g_sink = static_cast<std::uint32_t>(kind + size + info.width);
  return end - start;
}

// The call's pixels equal the plain path's: libsquish (the same copy the
// floors use) and the scalar exchange, or the scalar reorder. Checked once per
// texture, so a fast path that changed a byte cannot pass as a fast figure.
bool SameOutput(const PluginApi& api, const HostFile& file, const std::string& tag,
                std::uint32_t size, int flag) {
  const std::size_t count = std::size_t{size} * size;
  std::vector<std::uint8_t> expected(4 * count);
  const std::uint8_t* pixels = file.Bytes().data() + file.PixelOffset();
  if (tag == "RGBA8") {
    CopyRgbaToBgraScalar(expected.data(), pixels, count);
  } else {
    api.decode(expected.data(), static_cast<int>(size), static_cast<int>(size), pixels, flag);
    SwapRedBlueScalar(expected.data(), count);
  }
  HGLOBAL bitmap = nullptr;
  std::int32_t bytes = 0;
  if (api.getImage(file.File(), &bitmap, &bytes, 0) != 0) return false;
  const auto* block = static_cast<const std::uint8_t*>(GlobalLock(bitmap));
  const bool same = block != nullptr && static_cast<std::size_t>(bytes) == 4 * count + kBmpHeader &&
                    std::memcmp(block + kBmpHeader, expected.data(), expected.size()) == 0;
  GlobalUnlock(bitmap);
  GlobalFree(bitmap);
  return same;
}

void MarkDifferentOutput(bool same, Row* row) {
  if (same) return;
  row->met = false;
  row->target += " (OUTPUT DIFFERS from the plain path)";
}

int SquishFlag(const std::string& tag) {
  return tag == "DXT1" ? squish::kDxt1 : tag == "DXT3" ? squish::kDxt3 : squish::kDxt5;
}

// The independent floor: a fresh zero-filled block and a bare decode by each
// copy of the benchmark's own libsquish; in each round the median of the
// copies counts. They run after ours and the first floor, so they always find
// a block just freed and warm data: if anything, that favours them. (Run
// between ours and the first floor, the four other copies of the code left
// ours, which has more code to bring back, a colder cache than its floor.)
void AddIndependentFloors(const PluginApi& api, const std::uint8_t* blocks, std::uint32_t size,
                          int flag, Experiment* e) {
  for (const DecodeFn decode : api.independent) {
    e->secondFloor.push_back(e->operations.size());
    e->operations.push_back(
        [decode, blocks, size, flag] { return TimeDecodeFloor(decode, blocks, size, size, flag); });
  }
}

void SetSecondFloor(const Timings& t, double limit, Row* row) {
  if (t.secondFloor <= 0) return;
  row->floor2 = Milliseconds(t.secondFloor);
  row->ratio2 = t.secondPaired;
  row->met = row->met && row->ratio2 <= limit;
}

int RoundsFor(std::uint32_t size) { return size >= 4096 ? 21 : size >= 1024 ? 101 : 601; }

}  // namespace

// Includes the host's GlobalFree, so that each floor pays for releasing its
// block too.
double TimeGetImage(const PluginApi& api, const PluginFile* file) {
  HGLOBAL bitmap = nullptr;
  std::int32_t size = 0;
  const double start = Now();
  const std::int32_t result = api.getImage(file, &bitmap, &size, 0);
  if (result == 0) GlobalFree(bitmap);
  const double end = Now();
  g_sink = static_cast<std::uint32_t>(result + size);
  return end - start;
}

std::vector<DecodeFn> IndependentDecodes() {
  return {IndependentDecode0(), IndependentDecode16(), IndependentDecode32(),
          IndependentDecode48()};
}

DecodeFn LinkedDecode() {
  return [](std::uint8_t* rgba, int width, int height, const void* blocks, int flags) {
    squish::DecompressImage(rgba, width, height, blocks, flags);
  };
}

double Now() {
#if defined(_WIN32)
  static const double period = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1.0 / static_cast<double>(frequency.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * period;
#else
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

Row Summarize(const Experiment& experiment, const std::vector<std::vector<double>>& samples,
              std::vector<double>* medians) {
  Timings t;
  for (const auto& s : samples) t.medians.push_back(Median(s));
  std::vector<double> ratios, second, secondRatios;
  for (std::size_t r = 0; !samples.empty() && r < samples[0].size(); ++r) {
    if (samples.size() > 1) ratios.push_back(samples[0][r] / samples[1][r]);
    if (experiment.secondFloor.empty()) continue;
    std::vector<double> copies;
    for (const std::size_t i : experiment.secondFloor) copies.push_back(samples[i][r]);
    second.push_back(Median(copies));
    secondRatios.push_back(samples[0][r] / second.back());
  }
  t.paired = Median(ratios);
  t.secondFloor = Median(second);
  t.secondPaired = Median(secondRatios);
  *medians = t.medians;
  return experiment.summarize(t);
}

void RunRound(const Experiment& experiment, int round, std::vector<std::vector<double>>* samples) {
  const std::size_t n = experiment.operations.size();
  samples->resize(n);
  auto run = [&](std::size_t i) { (*samples)[i].push_back(experiment.operations[i]()); };
  // Ours and its floors back to back, each first in turn: whichever runs
  // later finds the block another just freed (and the caches and branch
  // history it left), so each gets that advantage equally often. Rounds go in
  // pairs, one rotation forwards then backwards, so that each operation also
  // follows each neighbour equally often. The other operations follow.
  const std::size_t shift = static_cast<std::size_t>(round < 0 ? 0 : round);
  const bool backwards = shift % 2 == 1;
  const std::vector<std::size_t>& leading = experiment.leading;
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::find(leading.begin(), leading.end(), i) == leading.end()) rest.push_back(i);
  }
  const std::size_t m = leading.size();
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t at = (backwards ? m - 1 - k : k) + shift / 2;
    if (leading[at % m] < n) run(leading[at % m]);
  }
  for (std::size_t k = 0; k < rest.size(); ++k) run(rest[(k + shift) % rest.size()]);
}

std::vector<Experiment> MakeExperiments(const PluginApi& api, const std::string& dataDir,
                                        std::vector<std::unique_ptr<HostFile>>* files,
                                        std::vector<std::string>* missing) {
  std::vector<Experiment> experiments;
  auto keep = [files](std::unique_ptr<HostFile> file) {
    files->push_back(std::move(file));
    return files->back().get();
  };
  auto warmBuffer = [](std::uint32_t size) {
    // Touched once, so it is warm and mapped before any timing.
    return std::make_shared<std::vector<std::uint8_t>>(std::size_t{4} * size * size, 1);
  };

  // 1. DXT: ours against a fresh zero-filled block plus a bare decode into it.
  for (const std::string tag : {"DXT1", "DXT5"}) {
    for (const std::uint32_t size : {256u, 1024u, 4096u}) {
      const std::vector<std::uint8_t> pixels = LoadPixels(dataDir, tag, size);
      if (pixels.empty()) {
        missing->push_back(tag + "_" + std::to_string(size));
        continue;
      }
      const HostFile* file = keep(MakeTexture(tag, size, size, pixels));
      const std::uint8_t* blocks = file->Bytes().data() + file->PixelOffset();
      const int flag = SquishFlag(tag);
      const bool same = SameOutput(api, *file, tag, size, flag);
      auto warm = warmBuffer(size);
      Experiment e;
      e.name = "GetImage/" + tag + "/" + std::to_string(size);
      e.rounds = RoundsFor(size);
      e.operations = {[api, file] { return TimeGetImage(api, file->File()); },
                      [api, blocks, size, flag] {
                        return TimeDecodeFloor(api.decode, blocks, size, size, flag);
                      },
                      [api, warm, blocks, size, flag] {
                        return TimeWarmDecode(api.decode, warm.get(), blocks, size, size, flag);
                      }};
      AddIndependentFloors(api, blocks, size, flag, &e);
      e.summarize = [tag, size, same](const Timings& t) {
        const std::vector<double>& m = t.medians;
        Row row;
        row.figure = "GetImage " + tag + " " + std::to_string(size) + "^2";
        row.ours = Milliseconds(m[0]);
        row.floor = Milliseconds(m[1]) + " (warm decode " + Format("%.3f", m[0] / m[2]) + "x)";
        row.ratio = t.paired;
        row.target = "<= 1.03";
        row.met = row.ratio <= 1.03;
        SetSecondFloor(t, 1.03, &row);
        MarkDifferentOutput(same, &row);
        return row;
      };
      experiments.push_back(std::move(e));
    }
  }

  // 2. RGBA8: ours against a fresh zero-filled block plus memcpy of the bytes.
  for (const std::uint32_t size : {256u, 1024u, 4096u}) {
    const std::vector<std::uint8_t> pixels = LoadPixels(dataDir, "RGBA8", size);
    if (pixels.empty()) {
      missing->push_back("RGBA8_" + std::to_string(size));
      continue;
    }
    const HostFile* file = keep(MakeTexture("RGBA8", size, size, pixels));
    const std::uint8_t* source = file->Bytes().data() + file->PixelOffset();
    const bool same = SameOutput(api, *file, "RGBA8", size, 0);
    Experiment e;
    e.name = "GetImage/RGBA8/" + std::to_string(size);
    e.rounds = RoundsFor(size);
    auto warm = warmBuffer(size);
    e.operations = {[api, file] { return TimeGetImage(api, file->File()); },
                    [source, size] { return TimeCopyFloor(source, size, size); },
                    [warm, source] { return TimeWarmReorder(warm.get(), source, true); },
                    [warm, source] { return TimeWarmReorder(warm.get(), source, false); }};
    e.summarize = [size, same](const Timings& t) {
      const std::vector<double>& m = t.medians;
      const double paired = t.paired;
      Row row;
      row.figure = "GetImage RGBA8 " + std::to_string(size) + "^2";
      row.ours = Milliseconds(m[0]);
      row.floor =
          Milliseconds(m[1]) + " (warm reorder/memcpy " + Format("%.2f", m[2] / m[3]) + "x)";
      row.ratio = paired;
      row.target = "<= 1.05";
      row.met = row.ratio <= 1.05;
      MarkDifferentOutput(same, &row);
      return row;
    };
    experiments.push_back(std::move(e));
  }

  // 3. The scan: a 64 MiB file whose texture object lies at its end.
  {
    const HostFile* file = keep(MakeScanFile(64u << 20));
    Experiment e;
    e.name = "IsSupported/scan/64MiB";
    e.rounds = 41;
    e.operations = {[api, file] { return TimeIsSupported(api, file->File()); },
                    [file] { return TimeReadWords(file->Bytes()); }};
    const double bytes = static_cast<double>(file->Bytes().size());
    e.summarize = [bytes](const Timings& t) {
      const std::vector<double>& m = t.medians;
      const double paired = t.paired;
      Row row;
      const double ours = bytes / m[0] / 1e9, read = bytes / m[1] / 1e9;
      row.figure = "IsSupported scan 64 MiB";
      row.ours = Format("%.2f GB/s", ours);
      row.floor = Format("read %.2f GB/s", read);
      row.ratio = 1.0 / paired;  // rates: read time over ours
      row.target = ">= 0.50 and >= 6 GB/s";
      row.met = row.ratio >= 0.5 && ours >= 6.0;
      return row;
    };
    experiments.push_back(std::move(e));
  }

  // 4. Small files: the host's whole sequence against the bare decode in it,
  // and against a fresh zero-filled block plus the independent decode.
  for (const std::string tag : {"DXT1", "DXT5"}) {
    const std::vector<std::uint8_t> pixels = LoadPixels(dataDir, tag, 64);
    if (pixels.empty()) {
      missing->push_back(tag + "_64");
      continue;
    }
    const HostFile* file = keep(MakeTexture(tag, 64, 64, pixels));
    const std::uint8_t* blocks = file->Bytes().data() + file->PixelOffset();
    const int flag = SquishFlag(tag);
    auto warm = warmBuffer(64);
    Experiment e;
    e.name = "SmallFile/" + tag + "/64";
    e.rounds = 3001;
    e.operations = {[api, file] { return TimeSmallSequence(api, file->File()); },
                    [api, warm, blocks, flag] {
                      return TimeWarmDecode(api.decode, warm.get(), blocks, 64, 64, flag);
                    },
                    [] { return TimeBlock(4 * 64 * 64 + kBmpHeader); }};
    AddIndependentFloors(api, blocks, 64, flag, &e);
    e.summarize = [tag](const Timings& t) {
      const std::vector<double>& m = t.medians;
      Row row;
      row.figure = "Small file " + tag + " 64^2 (all 3 calls + free)";
      row.ours = Format("%.0f files/s", 1.0 / m[0]);
      // Outside libsquish: the zero-filled block, and the rest (lookups,
      // headers, the exchange).
      row.floor = "decode " + Milliseconds(m[1]) + "; outside libsquish " +
                  Format("%.0f%%", 100.0 * (m[0] - m[1]) / m[0]) + " (block " +
                  Format("%.0f%%", 100.0 * m[2] / m[0]) + ", rest " +
                  Format("%.0f%%", 100.0 * (m[0] - m[1] - m[2]) / m[0]) + ")";
      row.ratio = t.paired;
      row.target = "<= 1.10 (independent floor)";
      row.met = true;
      SetSecondFloor(t, 1.10, &row);
      return row;
    };
    experiments.push_back(std::move(e));
  }
  return experiments;
}

std::vector<Experiment> MakeBuildComparison(const PluginApi& a, const PluginApi& b,
                                            const std::string& label, const std::string& dataDir,
                                            std::vector<std::unique_ptr<HostFile>>* files) {
  std::vector<Experiment> experiments;
  for (const std::string tag : {"DXT1", "DXT5", "RGBA8"}) {
    for (const std::uint32_t size : {64u, 1024u, 4096u}) {
      const std::vector<std::uint8_t> pixels = LoadPixels(dataDir, tag, size);
      if (pixels.empty()) continue;
      files->push_back(MakeTexture(tag, size, size, pixels));
      const HostFile* file = files->back().get();
      Experiment e;
      e.name = "Build/" + tag + "/" + std::to_string(size);
      e.rounds = size >= 4096 ? 15 : size >= 1024 ? 101 : 2001;
      e.operations = {[a, file] { return TimeGetImage(a, file->File()); },
                      [b, file] { return TimeGetImage(b, file->File()); }};
      e.summarize = [tag, size, label](const Timings& t) {
        const std::vector<double>& m = t.medians;
        const double paired = t.paired;
        Row row;
        row.figure = "GetImage " + tag + " " + std::to_string(size) + "^2, " + label;
        row.ours = Milliseconds(m[0]);
        row.floor = Milliseconds(m[1]);
        row.ratio = 1.0 / paired;  // b over a
        row.target = "report";
        return row;
      };
      experiments.push_back(std::move(e));
    }
  }
  return experiments;
}

void PrintRows(std::FILE* out, const std::string& build, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    char ratio2[32] = "-";
    if (!row.floor2.empty()) std::snprintf(ratio2, sizeof ratio2, "%.3f", row.ratio2);
    std::fprintf(out, "%s\t%s\t%s\t%s\t%.3f\t%s\t%s\t%s\t%s\n", build.c_str(),
                 row.figure.c_str(), row.ours.c_str(), row.floor.c_str(), row.ratio,
                 row.floor2.empty() ? "-" : row.floor2.c_str(), ratio2, row.target.c_str(),
                 row.met ? "met" : "MISSED");
  }
  std::fflush(out);
}

}  // namespace bench
