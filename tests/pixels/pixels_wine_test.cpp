// The real vurir.dll as a host loads it: LoadLibrary, the five exports by
// name, and every pixel fixture in both byte orders through OVRA_GetImage,
// with the block checked and freed the way a host does, every call made as a
// foreign-compiled viewer makes it (host_abi.h). Runs under Wine.
// Usage: vurir_pixel_wine_test PATH\TO\vurir.dll FIXTURE_DIR
#include <cstdio>
#include <string>

#include "tests/pixels/pixel_fixtures.h"
#include "tests/win32/host_abi.h"

namespace {

int checks = 0;
int failures = 0;

void Check(bool ok, const std::string& what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

void Expect(const pixels::Failures& found) {
  ++checks;
  if (!found.empty()) ++failures;
  for (const std::string& f : found) std::printf("FAILED: %s\n", f.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: %s vurir.dll fixture-dir\n", argv[0]);
    return 2;
  }
  host_abi::Plugin plugin;
  if (!host_abi::Load(std::string(argv[1]), host_abi::Placement::kPreferred, &plugin)) {
    std::printf("FAILED: cannot load %s\n", argv[1]);
    return 1;
  }
  const auto isSupported = plugin.isSupported;
  const auto getImageInfo = plugin.getImageInfo;
  const auto getImage = plugin.getImage;

  const std::string dir = argv[2];
  const std::vector<pixels::Fixture> fixtures = pixels::ReadManifest(dir);
  Check(!fixtures.empty(), dir + "/manifest.txt has fixtures");

  for (const pixels::Fixture& f : fixtures) {
    for (const bool bigEndian : {false, true}) {
      switch (f.kind) {
        case pixels::FixtureKind::kDds:
          Expect(pixels::CheckDds(getImage, dir, f, bigEndian));
          break;
        case pixels::FixtureKind::kRgba:
          Expect(pixels::CheckRgba(getImage, dir, f, bigEndian));
          break;
        case pixels::FixtureKind::kRowsRgba:
        case pixels::FixtureKind::kRowsDds:
          Expect(pixels::CheckRows(getImage, dir, f, bigEndian));
          break;
      }
    }
  }

  // What the host learns before the bitmap agrees with it: the kind names
  // the encoding and the byte order, the size is the texture's.
  for (const pixels::Fixture& f : fixtures) {
    pixels::Texture texture;
    if (!pixels::LoadTexture(dir, f, &texture).empty()) continue;  // reported above
    const bool rgba = texture.tag == "RGBA8";
    for (const bool bigEndian : {false, true}) {
      const pixels::Bytes container = texture.Container(f, bigEndian);
      PluginFile file{};
      file.data = container.data();
      file.size = static_cast<std::uint32_t>(container.size());
      const std::int32_t want = (rgba ? 2 : 1) + (bigEndian ? 2 : 0);
      std::int32_t kind = -1;
      ImageInfo info{};
      Check(isSupported(&file, kPluginTypeImage, &kind) == 0 && kind == want,
            pixels::Where(f, bigEndian) + "OVRA_IsSupported gave kind " + std::to_string(kind));
      Check(getImageInfo(&file, &info) == 0 && info.width == f.width && info.height == f.height &&
                info.bitCount == 32 && info.textureKind == want,
            pixels::Where(f, bigEndian) + "OVRA_GetImageInfo");
    }
  }

  Check(host_abi::Unload(&plugin), "FreeLibrary");
  std::printf("vurir.dll pixels: %d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
