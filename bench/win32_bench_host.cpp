// The DLL's speed host: loads vurir.dll as a viewer does and times its calls
// against the same floors inside the same process (the floors use a copy of
// the very libsquish objects the DLL links). Under Wine only the ratios mean
// something; absolute times are not Windows'. Prints the summary rows, and
// appends them to $VURIR_BENCH_SUMMARY.
//
//   vurir_bench_host [data-dir] [--dll=path\to\vurir.dll] [--squish-rva=HEX]
//
// --squish-rva: where libsquish's DecompressImage lies in the DLL (from the
// link map; the DLL itself is stripped). The floors then decode with the
// DLL's own copy, so code placement cannot favour either side; without it
// they use the host's copy of the same objects.
//
//   vurir_bench_host [data-dir] --dll=a.dll --versus=b.dll
//
// Times two builds of the plug-in against each other instead (ratio b / a),
// to choose build flags by measurement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "platform/windows_api.h"

namespace {

// Function addresses from GetProcAddress, converted the one way C++ allows.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof address, "function pointers of one size");
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

// The DLL's copy must decode as the host's copy does, or it is not the
// function the map named.
bool SameDecode(bench::DecodeFn a, bench::DecodeFn b) {
  std::vector<std::uint8_t> blocks(16 * 16 * 16 / 16);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    blocks[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::vector<std::uint8_t> x(16 * 16 * 4, 1), y(16 * 16 * 4, 2);
  a(x.data(), 16, 16, blocks.data(), 4);  // DXT5
  b(y.data(), 16, 16, blocks.data(), 4);
  return x == y;
}

bool Load(const std::string& dll, HMODULE* module, bench::PluginApi* api) {
  *module = LoadLibraryA(dll.c_str());
  if (*module == nullptr) {
    std::fprintf(stderr, "vurir_bench_host: cannot load %s (error %lu)\n", dll.c_str(),
                 GetLastError());
    return false;
  }
  api->isSupported = Lookup<OVRA_IsSupportedFn>(*module, "OVRA_IsSupported");
  api->getImageInfo = Lookup<OVRA_GetImageInfoFn>(*module, "OVRA_GetImageInfo");
  api->getImage = Lookup<OVRA_GetImageFn>(*module, "OVRA_GetImage");
  if (api->isSupported == nullptr || api->getImageInfo == nullptr || api->getImage == nullptr) {
    std::fprintf(stderr, "vurir_bench_host: %s lacks an export\n", dll.c_str());
    return false;
  }
  return true;
}

std::vector<bench::Row> Run(const std::vector<bench::Experiment>& experiments,
                            const std::string& build) {
  std::vector<bench::Row> rows;
  for (const bench::Experiment& e : experiments) {
    std::vector<std::vector<double>> samples;
    bench::RunRound(e, -1, &samples);  // warm-up, not kept
    samples.assign(e.operations.size(), {});
    for (int round = 0; round < e.rounds; ++round) bench::RunRound(e, round, &samples);
    std::vector<double> medians;
    rows.push_back(bench::Summarize(e, samples, &medians));
    bench::PrintRows(stdout, build, {rows.back()});
  }
  return rows;
}

void AppendSummary(const std::string& build, const std::vector<bench::Row>& rows) {
  if (const char* path = std::getenv("VURIR_BENCH_SUMMARY")) {
    if (std::FILE* out = std::fopen(path, "a")) {
      bench::PrintRows(out, build, rows);
      std::fclose(out);
    }
  }
}

int Compare(const bench::PluginApi& a, const std::string& nameA, const std::string& nameB,
            const std::string& dataDir) {
  HMODULE other = nullptr;
  bench::PluginApi b;
  if (!Load(nameB, &other, &b)) return 1;
  std::vector<std::unique_ptr<bench::HostFile>> files;
  const std::string build = "dll " + nameB + " / " + nameA;
  AppendSummary(build, Run(bench::MakeBuildComparison(a, b, "b / a", dataDir, &files), build));
  FreeLibrary(other);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dll = "vurir.dll", versus;
  unsigned long squishRva = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dll=", 6) == 0) dll = argv[i] + 6;
    if (std::strncmp(argv[i], "--versus=", 9) == 0) versus = argv[i] + 9;
    if (std::strncmp(argv[i], "--squish-rva=", 13) == 0) {
      squishRva = std::strtoul(argv[i] + 13, nullptr, 16);
    }
  }
  HMODULE module = nullptr;
  bench::PluginApi api;
  if (!Load(dll, &module, &api)) return 1;
  const std::string dataDir = bench::DataDirectory(argc, argv);
  if (!versus.empty()) return Compare(api, dll, versus, dataDir);
  api.decode = bench::LinkedDecode();
  api.independent = bench::IndependentDecodes();
  std::string build = "dll (floor: host's libsquish copy)";
  if (squishRva != 0) {
    bench::DecodeFn own = nullptr;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(module) + squishRva;
    std::memcpy(&own, &address, sizeof own);
    if (!SameDecode(own, api.decode)) {
      std::fprintf(stderr, "vurir_bench_host: --squish-rva does not name DecompressImage\n");
      return 1;
    }
    api.decode = own;
    build = "dll";
  }

  std::vector<std::unique_ptr<bench::HostFile>> files;
  std::vector<std::string> missing;
  const std::vector<bench::Experiment> experiments =
      bench::MakeExperiments(api, dataDir, &files, &missing);
  for (const std::string& name : missing) {
    std::fprintf(stderr, "vurir_bench_host: no data for %s in %s\n", name.c_str(), dataDir.c_str());
  }

  AppendSummary(build, Run(experiments, build));
  FreeLibrary(module);
  return missing.empty() ? 0 : 2;
}
