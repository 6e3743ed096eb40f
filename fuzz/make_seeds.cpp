// Writes the seed inputs of both fuzz targets from a table, with the same
// container writer the unit tests use:
//   vurir_make_seeds <plugin seed dir> <twin seed dir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/container_writer.h"

namespace cw = container_writer;

namespace {

int written = 0;

void Write(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "vurir_make_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
    std::exit(1);
  }
  ++written;
}

std::string Order(bool bigEndian) { return bigEndian ? "be" : "le"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vurir_make_seeds <plugin seed dir> <twin seed dir>\n");
    return 2;
  }
  const std::string plugin = argv[1], twin = argv[2];

  struct Size { std::uint32_t w, h; };
  const Size sizes[] = {{4, 4}, {5, 3}, {1, 1}, {0, 7}};
  for (const bool be : {false, true}) {
    for (const char* tag : {"DXT1", "DXT3", "DXT5", "RGBA8"}) {
      for (const Size s : sizes) {
        const cw::Container c = cw::Build(cw::TextureSpec(tag, s.w, s.h, be));
        Write(plugin, "seed-" + std::string(tag) + "-" + Order(be) + "-" + std::to_string(s.w) +
                          "x" + std::to_string(s.h) + ".bin",
              c.bytes);
      }
    }

    // The name found by the scan as late as it may start (size - 17), and
    // one byte too late (size - 16).
    const cw::Container late = cw::Build(cw::TextureSpec("DXT1", 0, 7, be));
    for (const std::uint32_t tail : {17u, 16u}) {
      std::vector<std::uint8_t> cut(late.bytes.begin(), late.bytes.begin() + late.nameOffset + tail);
      Write(plugin, "seed-name-at-size-minus-" + std::to_string(tail) + "-" + Order(be) + ".bin", cut);
    }

    // Two class records named PTexture2D (the first decides) and two
    // m_width members (the last decides).
    cw::ContainerSpec twoClasses = cw::TextureSpec("DXT5", 4, 4, be);
    twoClasses.classes = {cw::ClassRecord{}, cw::ClassRecord{"PTexture2D", 7, {}}};
    Write(plugin, "seed-two-classes-" + Order(be) + ".bin", cw::Build(twoClasses).bytes);
    cw::ContainerSpec twoWidths = cw::TextureSpec("RGBA8", 2, 2, be);
    twoWidths.members = {{"m_width", 12, {}}, {"m_height", 8, {}}, {"m_width", 4, {}}};
    Write(plugin, "seed-two-widths-" + Order(be) + ".bin", cw::Build(twoWidths).bytes);

    // Larger than its pixel data: 65535 x 65535 with a few blocks only.
    cw::ContainerSpec huge = cw::TextureSpec("DXT1", 4, 4, be);
    huge.width = 65535;
    huge.height = 65535;
    Write(plugin, "seed-huge-short-" + Order(be) + ".bin", cw::Build(huge).bytes);
  }

  // The twin target reads choices, not containers: a few plain streams.
  Write(twin, "seed-empty.bin", {});
  Write(twin, "seed-zeros-16.bin", std::vector<std::uint8_t>(16, 0));
  Write(twin, "seed-zeros-64.bin", std::vector<std::uint8_t>(64, 0));
  Write(twin, "seed-ones-64.bin", std::vector<std::uint8_t>(64, 0xFF));
  std::vector<std::uint8_t> ramp(256);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i);
  Write(twin, "seed-ramp-256.bin", ramp);

  std::printf("vurir_make_seeds: %d files\n", written);
  return 0;
}
