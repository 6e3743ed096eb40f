// The real vurir.dll as a host loads it: LoadLibrary, the five exports by
// name, and every pixel fixture in both byte orders through OVRA_GetImage,
// with the block checked and freed the way a host does. Runs under Wine.
// Usage: vurir_pixel_wine_test PATH\TO\vurir.dll FIXTURE_DIR
#include <cstdio>
#include <string>

#include "tests/pixels/pixel_fixtures.h"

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

template <typename Fn>
Fn Resolve(HMODULE dll, const char* name) {
  FARPROC p = GetProcAddress(dll, name);
  Check(p != nullptr, std::string("export ") + name);
  // GetProcAddress hands back a generic pointer; the export's real type is Fn.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: %s vurir.dll fixture-dir\n", argv[0]);
    return 2;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  if (dll == nullptr) {
    std::printf("FAILED: LoadLibrary(%s): error %lu\n", argv[1], GetLastError());
    return 1;
  }
  Resolve<OVRA_GetPluginInfoFn>(dll, "OVRA_GetPluginInfo");
  Resolve<OVRA_GetSupportedExtFn>(dll, "OVRA_GetSupportedExt");
  const auto isSupported = Resolve<OVRA_IsSupportedFn>(dll, "OVRA_IsSupported");
  const auto getImageInfo = Resolve<OVRA_GetImageInfoFn>(dll, "OVRA_GetImageInfo");
  const auto getImage = Resolve<OVRA_GetImageFn>(dll, "OVRA_GetImage");
  if (isSupported == nullptr || getImageInfo == nullptr || getImage == nullptr) return 1;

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

  FreeLibrary(dll);
  std::printf("vurir.dll pixels: %d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
