// Replays fuzz inputs outside libFuzzer and prints one hash of the answers
// per file, so every build (native, i386, the real DLL under Wine) can be
// compared line by line:
//   vurir_replay [--dll vurir.dll] [--save-twins dir] plugin|twin <file or directory>...
// --save-twins writes each twin pair as two container files, for a build
// that replays containers only (MemorySanitizer: the container writer's
// std::string use is not instrumented there). Each line is "<target> <hash> <last two path parts>"; directories are
// read in name order. Any broken promise aborts (host_calls.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/host_calls.h"
#include "fuzz/twin_answers.h"

#if defined(_WIN32)
#include "tests/win32/host_abi.h"
#endif

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

void SaveFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ShortName(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.filename().string() + "/" + path.filename().string();
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  host_calls::Exports exports{};
#if defined(_WIN32)
  if (arg + 1 < argc && std::strcmp(argv[arg], "--dll") == 0) {
    host_abi::Plugin plugin;
    if (!host_abi::Load(std::string(argv[arg + 1]), host_abi::Placement::kPreferred, &plugin)) {
      std::fprintf(stderr, "vurir_replay: cannot load %s\n", argv[arg + 1]);
      return 2;
    }
    exports = {plugin.isSupported, plugin.getImageInfo, plugin.getImage};
    arg += 2;
  } else {
    std::fprintf(stderr, "vurir_replay: --dll <vurir.dll> is needed on Windows\n");
    return 2;
  }
#else
  exports = host_calls::LinkedExports();
#endif
  fs::path saveTwins;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--save-twins") == 0) {
    saveTwins = argv[arg + 1];
    fs::create_directories(saveTwins);
    arg += 2;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: vurir_replay [--dll vurir.dll] plugin|twin <path>...\n");
    return 2;
  }
  const std::string target = argv[arg++];
  if (target != "plugin" && target != "twin") {
    std::fprintf(stderr, "vurir_replay: unknown target %s\n", target.c_str());
    return 2;
  }
  std::size_t replayed = 0;
  for (; arg < argc; ++arg) {
    std::vector<fs::path> files;
    const fs::path root(argv[arg]);
    if (fs::is_directory(root)) {
      for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
            entry.path().extension() != ".md") {
          files.push_back(entry.path());
        }
      }
      std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(root)) {
      files.push_back(root);
    } else {
      std::fprintf(stderr, "vurir_replay: no such file or directory: %s\n", argv[arg]);
      return 2;
    }
    for (const fs::path& file : files) {
      const std::vector<std::uint8_t> bytes = ReadFile(file);
      std::uint64_t hash = 0;
      if (target == "plugin") {
        hash = host_calls::Run(exports, bytes.data(), static_cast<std::uint32_t>(bytes.size())).hash;
      } else {
        const twin_answers::Answers answers = twin_answers::Run(exports, bytes.data(), bytes.size());
        hash = answers.hash;
        if (!saveTwins.empty()) {
          const std::string stem = file.parent_path().parent_path().filename().string() + "-" +
                                   file.filename().string();
          SaveFile(saveTwins / (stem + ".le"), answers.twins.little);
          SaveFile(saveTwins / (stem + ".be"), answers.twins.big);
        }
      }
      char hex[17];
      for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
      hex[16] = '\0';
      std::printf("%s %s %s\n", target.c_str(), hex, ShortName(file).c_str());
      ++replayed;
    }
  }
  std::fprintf(stderr, "vurir_replay: %lu files, no broken promise\n",
               static_cast<unsigned long>(replayed));
  return 0;
}
