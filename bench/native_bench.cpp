// The native speed suite: every figure against its floor in the same run and
// the same binary (one libsquish object for ours and the floors), one thread.
// Data: the directory scripts/bench fills (argument or $VURIR_BENCH_DATA).
// The summary rows go to stdout at the end, and to $VURIR_BENCH_SUMMARY.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/allocation_counter.h"
#include "bench/figures.h"
#include "platform/native_seams.h"
#if defined(VURIR_BENCH_PNG)
#include <zlib.h>

#include "tools/png_io.h"
#endif

namespace {

// Each benchmark function appends its row as it ends, and main prints the lot once the runs are
// over. A benchmark that is filtered out or stops on an error leaves no row.
std::vector<bench::Row> g_rows;

// Runs one experiment: every round times all its operations, and samples[k] collects the times of
// operation k in seconds. Operation 0 is ours and 1 the floor. The experiment is only borrowed, so
// main must keep it alive until the runs end.
void RunExperiment(benchmark::State& state, const bench::Experiment* experiment) {
  std::vector<std::vector<double>> samples;
  bench::RunRound(*experiment, -1, &samples);  // warm-up, not kept
  // Drops whatever the warm-up left and gives each operation an empty list, so that the medians
  // cover the counted rounds alone. The reserve matches the iteration count main registers, which
  // is also the experiment's rounds.
  samples.assign(experiment->operations.size(), {});
  for (auto& s : samples) s.reserve(static_cast<std::size_t>(experiment->rounds));
  int round = 0;
  for (auto _ : state) {
    bench::RunRound(*experiment, round++, &samples);
    // The round also runs the floor, so wall time would mix the two; only our newest sample is
    // reported, which is why main registers this with UseManualTime.
    state.SetIterationTime(samples[0].back());
  }
  std::vector<double> medians;
  const bench::Row row = bench::Summarize(*experiment, samples, &medians);
  state.counters["ours_us"] = medians[0] * 1e6;
  state.counters["floor_us"] = medians[1] * 1e6;
  state.counters["ratio"] = row.ratio;
  if (!row.floor2.empty()) state.counters["ratio_independent"] = row.ratio2;
  // DXT figures: against a bare decode into a warm buffer too.
  if (experiment->name.rfind("GetImage/DXT", 0) == 0) {
    // The prefix test above selects experiments that must carry a third operation, since
    // medians[2] is read here without a check.
    state.counters["warm_ratio"] = medians[0] / medians[2];
  }
  g_rows.push_back(row);
}

// Allocation discipline: global blocks and heap allocations per GetImage.
void AllocationsPerCall(benchmark::State& state, const bench::HostFile* file,
                        std::uint32_t expectedBytes) {
  std::uint64_t global = 0, heap = 0, calls = 0, wrongSize = 0;
  for (auto _ : state) {
    HGLOBAL bitmap = nullptr;
    std::int32_t size = 0;
    // Both counters are read right around the call, so the GlobalSize and GlobalFree below stay
    // out of the figures.
    const std::uint64_t global0 = native_platform::AllocationCount();
    const std::uint64_t heap0 = allocation_counter::HeapAllocations();
    OVRA_GetImage(file->File(), &bitmap, &size, 0);
    heap += allocation_counter::HeapAllocations() - heap0;
    global += native_platform::AllocationCount() - global0;
    if (GlobalSize(bitmap) != expectedBytes) ++wrongSize;
    GlobalFree(bitmap);
    ++calls;
  }
  // The platform layer's block is itself one heap allocation.
  const double perCall = static_cast<double>(global) / static_cast<double>(calls);
  // Each global block is counted in both totals, so it is taken off the heap figure. Twenty calls
  // with one block each give global 20 and heap 20, hence 1.00 global and 0.00 other.
  const double otherHeap = static_cast<double>(heap - global) / static_cast<double>(calls);
  state.counters["global_per_call"] = perCall;
  state.counters["other_heap_per_call"] = otherHeap;
  state.counters["wrong_size"] = static_cast<double>(wrongSize);
  bench::Row row;
  row.figure = "Allocations per GetImage (DXT1 1024^2)";
  char text[96];
  std::snprintf(text, sizeof text, "%.2f global, %.2f other heap", perCall, otherHeap);
  row.ours = text;
  row.floor = allocation_counter::Counting() ? "1 global of the final size" : "(heap not counted)";
  // This row has no times to compare; its ratio column carries the blocks per call.
  row.ratio = perCall;
  row.target = "1 global, 0 other";
  // The test uses the unrounded values: one extra block in twenty calls gives 21 / 20 = 1.05 and
  // fails, as does a single block of the wrong size.
  row.met = perCall == 1.0 && otherHeap == 0.0 && wrongSize == 0;
  g_rows.push_back(row);
}

#if defined(VURIR_BENCH_PNG)
// The rows as the PNG writer hands them to zlib: filter type byte, then Paeth
// (Sub on the first row), written here the plain way.
std::vector<std::uint8_t> PaethFiltered(const vurir_tools::Picture& p) {
  const std::size_t rowBytes = std::size_t{4} * p.width;
  std::vector<std::uint8_t> out((rowBytes + 1) * p.height);
  for (std::size_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.rgba.data() + rowBytes * y;
    std::uint8_t* o = out.data() + (rowBytes + 1) * y;
    // On the first row b and c are both 0, so the Paeth choice below always falls on a, which is
    // exactly what the Sub filter subtracts; one loop therefore serves both types.
    o[0] = y == 0 ? 1 : 4;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= 4 ? row[i - 4] : 0, b = y > 0 ? row[i - rowBytes] : 0,
                c = i >= 4 && y > 0 ? row[i - rowBytes - 4] : 0;
      // The distances from the estimate a + b - c to each neighbour, simplified: the one to a is
      // |b - c|. The neighbour on the left is 4 bytes back, the same channel of the previous
      // pixel.
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      // Ties go to a, then b, then c, the order the PNG format fixes. With a = 10, b = 20, c = 15
      // the distances are 5, 5 and 0, so c is predicted.
      const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      // The difference wraps modulo 256, as PNG filters require: 3 - 5 is stored as 254.
      o[1 + i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
  }
  return out;
}

// zlib's run-length deflate alone on those bytes, in memory: what the writer
// cannot avoid once it has chosen its filter and deflate.
double TimeDeflateRle(const std::vector<std::uint8_t>& filtered, std::vector<std::uint8_t>* out) {
  const double start = bench::Now();
  // Zeroed fields make zlib use its default allocator. Setup and teardown of the stream lie inside
  // the timed span.
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15, 9, Z_RLE);
  z.next_in = const_cast<Bytef*>(filtered.data());
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  // One call with Z_FINISH can complete the stream only when the output has room for all of it, so
  // the buffer's size is the caller's duty.
  deflate(&z, Z_FINISH);
  deflateEnd(&z);
  return bench::Now() - start;
}

// vurir-convert's PNG writer on the photograph (its RGBA8 picture), one
// thread: pixel bytes per second, and the file's size against ImageMagick's
// default PNG of the same picture (written by scripts/bench as im_<size>.png);
// interleaved with zlib's deflate alone on the filtered rows.
void PngEncode(benchmark::State& state, const vurir_tools::Picture* picture,
               std::uint64_t imageMagickBytes) {
  // Filtering happens once, before the rounds, and so is not part of the floor's time.
  const std::vector<std::uint8_t> filtered = PaethFiltered(*picture);
  // Filling the buffer writes to its pages now, so the first timed deflate does not pay for them.
  std::vector<std::uint8_t> deflated(compressBound(static_cast<uLong>(filtered.size())), 1);
  std::vector<double> ours, floor, ratios;
  std::size_t bytes = 0;
  int round = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> png;
    std::string error;
    // Even rounds run the writer first, odd rounds the floor. Either way both lists have gained
    // one entry before the ratio is taken, so it compares times of the same round.
    const bool floorFirst = round++ % 2 == 1;
    if (floorFirst) floor.push_back(TimeDeflateRle(filtered, &deflated));
    const double start = bench::Now();
    const bool ok = vurir_tools::EncodePng(*picture, &png, &error);
    const double end = bench::Now();
    if (!ok) {
      // Returning here also skips the summary row, which needs at least one full round.
      state.SkipWithError(error.c_str());
      return;
    }
    if (!floorFirst) floor.push_back(TimeDeflateRle(filtered, &deflated));
    bytes = png.size();
    ours.push_back(end - start);
    ratios.push_back(ours.back() / floor.back());
    state.SetIterationTime(end - start);
  }
  // This counts bytes, four per pixel: 4096^2 gives 67,108,864, so a median of 0.25 s would be
  // about 268 MB/s.
  const double pixels = static_cast<double>(picture->rgba.size());
  const double rate = pixels / bench::Median(ours) / 1e6;
  const double size = static_cast<double>(bytes) / static_cast<double>(imageMagickBytes);
  state.counters["MB_per_s"] = rate;
  state.counters["size_vs_imagemagick"] = size;
  bench::Row row;
  row.figure = "PNG write, photograph " + std::to_string(picture->width) + "^2";
  char text[128];
  std::snprintf(text, sizeof text, "%.0f MB/s, %.3f x ImageMagick's size", rate, size);
  row.ours = text;
  std::snprintf(text, sizeof text, "zlib RLE deflate alone %.0f MB/s (%llu vs %llu bytes)",
                pixels / bench::Median(floor) / 1e6, static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(imageMagickBytes));
  row.floor = text;
  // The median of the rounds' ratios, not the ratio of the medians, so a slow spell that covers a
  // whole round largely cancels out.
  row.ratio = bench::Median(ratios);
  row.target = ">= 150 MB/s, size <= 1.10";
  row.met = rate >= 150 && size <= 1.10;
  g_rows.push_back(row);
}

// Returns 0 for a file that cannot be opened, is empty or cannot be measured. main takes 0 as
// missing data, which also keeps it from becoming the divisor in PngEncode.
std::uint64_t FileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Must come first: it removes the library's own flags from argv, leaving the rest for
  // DataDirectory.
  benchmark::Initialize(&argc, argv);
  const std::string dataDir = bench::DataDirectory(argc, argv);

  bench::PluginApi api;
  api.isSupported = OVRA_IsSupported;
  api.getImageInfo = OVRA_GetImageInfo;
  api.getImage = OVRA_GetImage;
  api.decode = bench::LinkedDecode();  // the very libsquish object GetImage calls
  api.independent = bench::IndependentDecodes();
  // The files, the experiments and the objects below are handed to the benchmarks as plain
  // pointers, so they have to live in main until RunSpecifiedBenchmarks returns.
  std::vector<std::unique_ptr<bench::HostFile>> files;
  std::vector<std::string> missing;
  const std::vector<bench::Experiment> experiments =
      bench::MakeExperiments(api, dataDir, &files, &missing);
  for (const std::string& name : missing) {
    std::fprintf(stderr, "vurir_bench: no data for %s in %s (run scripts/bench)\n", name.c_str(),
                 dataDir.c_str());
  }

  for (const bench::Experiment& e : experiments) {
    benchmark::RegisterBenchmark(e.name.c_str(), RunExperiment, &e)
        ->Iterations(e.rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  const std::vector<std::uint8_t> pixels = bench::LoadPixels(dataDir, "DXT1", 1024);
  std::unique_ptr<bench::HostFile> allocationFile;
  if (!pixels.empty()) {
    allocationFile = bench::MakeTexture("DXT1", 1024, 1024, pixels);
    // The expected size is four bytes per pixel plus 54 bytes ahead of the pixels: 4,194,358.
    benchmark::RegisterBenchmark("Allocations/GetImage/DXT1/1024", AllocationsPerCall,
                                 allocationFile.get(), 4u * 1024 * 1024 + 54)
        ->Iterations(20);
  }

#if defined(VURIR_BENCH_PNG)
  // Held through unique_ptr so that a registered Picture stays where it is when the vector grows.
  std::vector<std::unique_ptr<vurir_tools::Picture>> pictures;
  for (const std::uint32_t size : {1024u, 4096u}) {
    const std::vector<std::uint8_t> rgba = bench::LoadPixels(dataDir, "RGBA8", size);
    const std::uint64_t imageMagick =
        FileBytes(dataDir + "/im_" + std::to_string(size) + ".png");
    if (rgba.empty() || imageMagick == 0) {
      std::fprintf(stderr, "vurir_bench: no RGBA8 data or im_%u.png in %s (run scripts/bench)\n",
                   size, dataDir.c_str());
      // The loop that reports missing names has already run, so this entry only affects the exit
      // code.
      missing.push_back("PNG_" + std::to_string(size));
      continue;
    }
    auto picture = std::make_unique<vurir_tools::Picture>();
    picture->width = picture->height = size;
    picture->rgba = rgba;
    benchmark::RegisterBenchmark(("PngWrite/photo/" + std::to_string(size)).c_str(), PngEncode,
                                 picture.get(), imageMagick)
        ->Iterations(size >= 4096 ? 9 : 41)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    pictures.push_back(std::move(picture));
  }
#endif

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n");
  bench::PrintRows(stdout, "native", g_rows);
  // Opened for appending, so rows of earlier runs stay in the summary.
  if (const char* path = std::getenv("VURIR_BENCH_SUMMARY")) {
    if (std::FILE* out = std::fopen(path, "a")) {
      bench::PrintRows(out, "native", g_rows);
      std::fclose(out);
    }
  }
  // The exit code tells only whether data was missing; a row that misses its target does not
  // change it.
  return missing.empty() ? 0 : 2;
}
