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
};

// The linked-in libsquish's DecompressImage.
DecodeFn LinkedDecode();

// One line of the summary table.
struct Row {
  std::string figure;
  std::string ours;
  std::string floor;
  double ratio = 0;
  std::string target;
  bool met = true;  // figures without a target count as met
};

struct Experiment {
  std::string name;
  int rounds = 0;                                   // timed rounds, after one untimed warm-up round
  std::vector<std::function<double()>> operations;  // each returns seconds; [0] is ours
  // From each operation's median and the median over rounds of ours / [1]
  // in the same round, which cancels drift between rounds.
  std::function<Row(const std::vector<double>& medianSeconds, double pairedRatio)> summarize;
};

double Now();  // seconds, monotonic

// OVRA_GetImage and the host's GlobalFree of its block, in seconds.
double TimeGetImage(const PluginApi& api, const PluginFile* file);

// Two builds of the plug-in on the same textures, interleaved: [0] is `a`,
// [1] is `b`, and the row's ratio is b over a.
std::vector<Experiment> MakeBuildComparison(const PluginApi& a, const PluginApi& b,
                                            const std::string& label, const std::string& dataDir,
                                            std::vector<std::unique_ptr<HostFile>>* files);

// Medians of each operation's samples and the paired ratio of ours to [1].
Row Summarize(const Experiment& experiment, const std::vector<std::vector<double>>& samples,
              std::vector<double>* medians);

// Runs every operation once, ours and its floor first in alternating order,
// and appends each time to its samples.
void RunRound(const Experiment& experiment, int round, std::vector<std::vector<double>>* samples);

// The experiments on textures from `dataDir`; missing data files leave their
// experiments out (and `missing` names them). `files` keeps the inputs alive.
std::vector<Experiment> MakeExperiments(const PluginApi& api, const std::string& dataDir,
                                        std::vector<std::unique_ptr<HostFile>>* files,
                                        std::vector<std::string>* missing);

// Tab-separated: figure, ours, floor, ratio, target, met.
void PrintRows(std::FILE* out, const std::string& build, const std::vector<Row>& rows);

}  // namespace bench
