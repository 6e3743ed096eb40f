// Inputs of the speed figures: containers around block data that a real
// encoder made (files written by scripts/bench), and the large file whose
// texture object lies at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/host_records.h"

namespace bench {

// A container held the way a host holds a file: the bytes plus a PluginFile.
class HostFile {
 public:
  explicit HostFile(std::vector<std::uint8_t> bytes);
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  const PluginFile* File() const { return &record_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::uint32_t PixelOffset() const { return pixelOffset_; }
  void SetPixelOffset(std::uint32_t offset) { pixelOffset_ = offset; }

 private:
  std::vector<std::uint8_t> bytes_;
  PluginFile record_{};
  std::uint32_t pixelOffset_ = 0;
};

// "DXT1", "DXT5" or "RGBA8" data for a size x size texture, read from
// `dataDir`/<tag>_<size>.bin; an empty vector when the file is missing or
// has the wrong length.
std::vector<std::uint8_t> LoadPixels(const std::string& dataDir, const std::string& tag,
                                     std::uint32_t size);

// A little-endian container holding `pixels` under `tag`.
std::unique_ptr<HostFile> MakeTexture(const std::string& tag, std::uint32_t width,
                                      std::uint32_t height,
                                      const std::vector<std::uint8_t>& pixels);

// A file of `bytes` bytes (about) whose object data is pseudo-random bytes
// with the one small DXT1 texture object at its very end, so detection scans
// all of it.
std::unique_ptr<HostFile> MakeScanFile(std::uint32_t bytes);

// Where scripts/bench put the data: the first argument that is not a flag,
// else $VURIR_BENCH_DATA, else "bench-data".
std::string DataDirectory(int argc, char** argv);

// Median of a set of samples (copied, the caller's order is kept).
double Median(std::vector<double> samples);

}  // namespace bench
