/*
 * Turns raw pixel bytes, or generated noise, into in-memory containers through container_writer,
 * and reduces timing samples to a median. LoadPixels reports a bad file only by an empty vector,
 * so callers test for that before passing the pixels to MakeTexture. Both makers return a
 * heap-held HostFile that owns its bytes, with the pixel offset set after construction from the
 * writer's result.
 */
#include "bench/bench_data.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/container_writer.h"

namespace bench {

HostFile::HostFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  // Points into bytes_' own buffer, so bytes_ must not be resized or replaced while the record is
  // in use.
  record_.data = bytes_.data();
  record_.size = static_cast<std::uint32_t>(bytes_.size());
}

std::vector<std::uint8_t> LoadPixels(const std::string& dataDir, const std::string& tag,
                                     std::uint32_t size) {
  std::string name = tag;
  // File names are lower case: "DXT1" at 256 reads dxt1_256.bin.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  const std::string path = dataDir + "/" + name + "_" + std::to_string(size) + ".bin";
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  bytes.resize(static_cast<std::size_t>(container_writer::PixelBytes(tag, size, size)));
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  // A full read cannot reveal extra data, so one more byte is tried.
  const bool longer = std::fgetc(f) != EOF;
  std::fclose(f);
  if (got != bytes.size() || longer) bytes.clear();
  return bytes;
}

std::unique_ptr<HostFile> MakeTexture(const std::string& tag, std::uint32_t width,
                                      std::uint32_t height,
                                      const std::vector<std::uint8_t>& pixels) {
  // The writer's defaults describe a valid texture; only its pixels are ours.
  container_writer::ContainerSpec spec;
  spec.tag = tag;
  spec.width = width;
  spec.height = height;
  spec.pixels = pixels;
  container_writer::Container built = container_writer::Build(spec);
  auto file = std::make_unique<HostFile>(std::move(built.bytes));
  file->SetPixelOffset(built.pixelOffset);
  return file;
}

std::unique_ptr<HostFile> MakeScanFile(std::uint32_t bytes) {
  container_writer::ContainerSpec spec = container_writer::TextureSpec("DXT1", 64, 64);
  const std::size_t tail = 4096;  // headers, the object and its pixels
  // 64 MiB gives 67108864 - 4096 = 67104768 prefix bytes; the test stops small sizes wrapping
  // below zero.
  spec.objectPrefix.resize(bytes > tail ? bytes - tail : 0);
  // The fixed seed repeats the same bytes every run; it must be nonzero, as xorshift never leaves
  // zero.
  std::uint32_t x = 0x9E3779B9u;
  for (auto& b : spec.objectPrefix) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  container_writer::Container built = container_writer::Build(spec);
  auto file = std::make_unique<HostFile>(std::move(built.bytes));
  file->SetPixelOffset(built.pixelOffset);
  return file;
}

std::string DataDirectory(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') return argv[i];
  }
  const char* env = std::getenv("VURIR_BENCH_DATA");
  return env != nullptr && env[0] != '\0' ? env : "bench-data";
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // An even count averages the middle two: {1, 2, 4, 9} gives 3.
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

}  // namespace bench
