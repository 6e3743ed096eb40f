// The speed figures, each a set of timed operations (ours first, then its
// floors) run in rounds whose order alternates, so drift and warm caches fall
// on ours and its floor alike. The native Google Benchmark suite and the Windows
// host run the very same experiments and print the same rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "plugin/exports.h"

namespace bench {

// libsquish's DecompressImage(rgba, width, height, blocks, flags).
using DecodeFn = void (*)(std::uint8_t*, int, int, const void*, int);

// The plug-in's file operations, linked in (native) or from vurir.dll, and
// the libsquish code the floors decode with: the plug-in's own wherever it
// can be reached, so ours and the floor run the very same instructions.
struct PluginApi {
  OVRA_IsSupportedFn isSupported = nullptr;
  OVRA_GetImageInfoFn getImageInfo = nullptr;
  OVRA_GetImageFn getImage = nullptr;
  DecodeFn decode = nullptr;
  // The independent floor: libsquish built by the benchmark itself at -O2, one
  // copy per code placement (see IndependentDecodes).
  std::vector<DecodeFn> independent;
};

// The linked-in libsquish's DecompressImage.
DecodeFn LinkedDecode();

// DecompressImage of the benchmark's own libsquish builds, code shifted by
// 0, 16, 32 and 48 bytes from a 64-byte line (bench/independent_squish.cpp).
DecodeFn IndependentDecode0();
DecodeFn IndependentDecode16();
DecodeFn IndependentDecode32();
DecodeFn IndependentDecode48();
std::vector<DecodeFn> IndependentDecodes();

// One line of the summary table.
struct Row {
  std::string figure;
  std::string ours;
  std::string floor;
  double ratio = 0;
  std::string floor2;  // against the independent libsquish; empty where not timed
  double ratio2 = 0;
  std::string target;
  bool met = true;  // figures without a target count as met
};

// What a figure's row is made from: each operation's median, the median over
// rounds of ours / [1] in the same round (which cancels drift between rounds),
// and the same against the second floor, the median in each round of the
// operations `secondFloor` names (0 where there is none).
struct Timings {
  std::vector<double> medians;
  double paired = 0;
  double secondFloor = 0;
  double secondPaired = 0;
};

struct Experiment {
  std::string name;
  int rounds = 0;                                   // timed rounds, after one untimed warm-up round
  std::vector<std::function<double()>> operations;  // each returns seconds; [0] is ours
  // These operations run first, in an order that rotates every round, so
  // each is first (and after the others) equally often; the rest follow.
  std::vector<std::size_t> leading = {0, 1};
  std::vector<std::size_t> secondFloor;  // the second floor's copies
  std::function<Row(const Timings&)> summarize;
};

double Now();  // seconds, monotonic

// OVRA_GetImage and the host's GlobalFree of its block, in seconds.
double TimeGetImage(const PluginApi& api, const PluginFile* file);

// Two builds of the plug-in on the same textures, interleaved: [0] is `a`,
// [1] is `b`, and the row's ratio is b over a.
std::vector<Experiment> MakeBuildComparison(const PluginApi& a, const PluginApi& b,
                                            const std::string& label, const std::string& dataDir,
                                            std::vector<std::unique_ptr<HostFile>>* files);

// Medians of each operation's samples and the paired ratios.
Row Summarize(const Experiment& experiment, const std::vector<std::vector<double>>& samples,
              std::vector<double>* medians);

// Runs every operation once, the rotating ones first, and appends each time
// to its samples.
void RunRound(const Experiment& experiment, int round, std::vector<std::vector<double>>* samples);

// The experiments on textures from `dataDir`; missing data files leave their
// experiments out (and `missing` names them). `files` keeps the inputs alive.
std::vector<Experiment> MakeExperiments(const PluginApi& api, const std::string& dataDir,
                                        std::vector<std::unique_ptr<HostFile>>* files,
                                        std::vector<std::string>* missing);

// Tab-separated: figure, ours, floor, ratio, independent floor, its ratio,
// target, met.
void PrintRows(std::FILE* out, const std::string& build, const std::vector<Row>& rows);

}  // namespace bench
