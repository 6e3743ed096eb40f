// vurir-pack: makes a VurirEngine texture container from a DDS file (DXT1,
// DXT3 or DXT5 blocks) or from a PNG (stored as RGBA8), in either byte order.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/container_writer.h"
#include "tools/dds_reader.h"
#include "tools/host_util.h"
#include "tools/picture.h"
#if defined(VURIR_TOOLS_HAVE_PNG)
#include "tools/png_io.h"
#endif

using namespace vurir_tools;

namespace {

// 2 GiB, the limit handed to ReadWholeFile for either kind of input.
constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 31;
constexpr std::uint32_t kMaxSide = 65535;

// The size test must come first, since std::equal reads eight bytes whatever the input holds. Only
// the signature is looked at; damage further on is left for DecodePng to report.
bool LooksLikePng(const std::vector<std::uint8_t>& bytes) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 && std::equal(kSignature, kSignature + 8, bytes.begin());
}

// Returns the exit status so that main can print and leave in one statement. Status 1 is for a
// file that cannot be packed, 2 for a usage error.
int Fail(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "vurir-pack: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

}  // namespace

// Both input kinds fill the same ContainerSpec, one with DXT blocks and one with RGBA8 pixels, and
// from there share the build and the write. Nothing is written until the input has been read and
// converted in full.
int main(int argc, char** argv) {
  std::string input, output;
  bool bigEndian = false, flip = false;
  CLI::App app(
      "Writes a VurirEngine texture container from a DDS file holding DXT1, DXT3 or DXT5 "
      "blocks (the first mip level, blocks as they are) or from a PNG (stored as RGBA8).\n"
      "Rows are stored in the order the input holds them, first row first. A viewer shows a "
      "texture's first stored row at the bottom: --flip stores the picture bottom row first, "
      "so that a viewer shows it upright.",
      "vurir-pack");
  app.set_version_flag("--version", std::string("vurir-pack " VURIR_TOOLS_VERSION));
  app.add_option("input", input, "DDS or PNG file")->required()->type_name("FILE");
  app.add_option("-o,--output", output, "Container to write (default: INPUT.vurir)")
      ->type_name("FILE");
  app.add_flag("--big-endian", bigEndian, "Write a big-endian container (default little-endian)");
  app.add_flag("--flip", flip,
               "Store the bottom row first, to show upright in a viewer (DXT: the height must be "
               "a multiple of 4)");
  // Paths as users type them: under Wine an absolute Unix path starts with '/',
  // which CLI11 would otherwise take for a Windows-style option on Windows.
  app.allow_windows_style_options(false);
  if (AsksWindowsHelp(argc, argv)) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  // The suffix is added to the full name: "a.dds" becomes "a.dds.vurir".
  if (output.empty()) output = input + ".vurir";

  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(input, kMaxInputBytes, &bytes, &error)) return Fail(input, error);

  container_writer::ContainerSpec spec;
  // The content decides the format; the file's extension plays no part.
  if (LooksLikeDds(bytes)) {
    DdsBlocks dds;
    if (!ReadDds(bytes, &dds, &error)) return Fail(input, error);
    // DXT stores 4x4 blocks. A picture 6 rows high takes two block rows, 8 pixel rows, and turning
    // those over would put the 2 filler rows first. Hence the refusal.
    if (flip && !FlipDxtRows(&dds)) {
      return Fail(input, "cannot flip " + std::to_string(dds.height) +
                             " rows of DXT blocks exactly (not a multiple of 4); flip the "
                             "picture before compressing it");
    }
    // The spec is assigned as a whole before the pixels are moved in; the other way round the
    // assignment would discard them.
    spec = container_writer::TextureSpec(dds.encoding, dds.width, dds.height, bigEndian);
    spec.pixels = std::move(dds.blocks);
  } else if (LooksLikePng(bytes)) {
#if !defined(VURIR_TOOLS_HAVE_PNG)
    return Fail(input, "this build of vurir-pack reads DDS files only");
#else
    Picture picture;
    if (!DecodePng(bytes, kMaxSide, &picture, &error)) return Fail(input, error);
    // Plain pixel rows can be reversed at any height, so unlike the DXT case this cannot be
    // refused.
    if (flip) FlipRows(&picture);
    spec = container_writer::TextureSpec("RGBA8", picture.width, picture.height, bigEndian);
    spec.pixels = std::move(picture.rgba);
#endif
  } else {
    return Fail(input, "neither a DDS nor a PNG file");
  }
  const container_writer::Container container = container_writer::Build(spec);
  if (!WriteWholeFile(output, container.bytes, &error)) return Fail(input, error);
  std::printf("%s: %s %s %ux%u -> %s\n", input.c_str(), spec.tag.c_str(),
              bigEndian ? "big-endian" : "little-endian", spec.width, spec.height,
              output.c_str());
  return 0;
}
