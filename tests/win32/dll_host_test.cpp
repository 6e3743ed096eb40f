// Loads vurir.dll with the Windows loader, as a viewer does, and checks the
// boundary through the real exports: the DLL's own tables, the description,
// the patterns, recognition and the hand-over of the bitmap block.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "tests/common/supported_ext_cases.h"
#include "tests/win32/check.h"
#include "tools/container_writer.h"

namespace {

struct Plugin {
  HMODULE module = nullptr;
  OVRA_GetPluginInfoFn getPluginInfo = nullptr;
  OVRA_GetSupportedExtFn getSupportedExt = nullptr;
  OVRA_IsSupportedFn isSupported = nullptr;
  OVRA_GetImageInfoFn getImageInfo = nullptr;
  OVRA_GetImageFn getImage = nullptr;
};

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  FARPROC p = GetProcAddress(module, name);
  CHECK(p != nullptr);
  Fn fn;
  std::memcpy(&fn, &p, sizeof fn);
  return fn;
}

const std::uint8_t* Rva(HMODULE module, DWORD rva) {
  return reinterpret_cast<const std::uint8_t*>(module) + rva;
}

void CheckImageTables(HMODULE module) {
  check::Scope scope("PE tables");
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(Rva(module, static_cast<DWORD>(dos->e_lfanew)));
  CHECK_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  CHECK((nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0);

  const IMAGE_DATA_DIRECTORY& exportDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(Rva(module, exportDir.VirtualAddress));
  CHECK_EQ(exports->NumberOfFunctions, 5u);
  CHECK_EQ(exports->NumberOfNames, 5u);
  const auto* names = reinterpret_cast<const DWORD*>(Rva(module, exports->AddressOfNames));
  const char* expected[] = {"OVRA_GetImage", "OVRA_GetImageInfo", "OVRA_GetPluginInfo",
                            "OVRA_GetSupportedExt", "OVRA_IsSupported"};
  for (DWORD i = 0; i < exports->NumberOfNames && i < 5; ++i) {
    const char* name = reinterpret_cast<const char*>(Rva(module, names[i]));
    CHECK(std::strcmp(name, expected[i]) == 0);  // sorted, undecorated
  }

  const IMAGE_DATA_DIRECTORY& importDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Rva(module, importDir.VirtualAddress));
  int count = 0;
  for (; import->Name != 0; ++import, ++count) {
    std::string name = reinterpret_cast<const char*>(Rva(module, import->Name));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    check::Scope dll(name);
    CHECK(name == "kernel32.dll" || name == "msvcrt.dll");
    CHECK(name.find("stdc++") == std::string::npos && name.find("gcc") == std::string::npos &&
          name.find("winpthread") == std::string::npos);
  }
  CHECK_EQ(count, 2);
}

void CheckVersionResource(const char* path) {
  check::Scope scope("version resource");
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (!CHECK(size != 0)) return;
  std::vector<char> data(size);
  if (!CHECK(GetFileVersionInfoA(path, 0, size, data.data()))) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (CHECK(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length))) {
    CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    CHECK_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  }
  const struct { const char* key; const char* value; } strings[] = {
      {"ProductName", "Vodad Ovuzid Oruve"}, {"CompanyName", "Vadek"}, {"FileVersion", "0.1"}};
  for (const auto& s : strings) {
    char* value = nullptr;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + s.key;
    check::Scope item(s.key);
    if (CHECK(VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))) {
      CHECK(std::strcmp(value, s.value) == 0);
    }
  }
}

void CheckPluginInfo(const Plugin& p) {
  check::Scope scope("OVRA_GetPluginInfo");
  PluginInfo info;
  std::memset(&info, 0xFF, sizeof info);
  CHECK_EQ(p.getPluginInfo(&info), 0);
  CHECK_EQ(info.headerValue, 1);
  CHECK_EQ(info.pluginType, 2);
  CHECK_EQ(info.type1ExtCount, 0);
  CHECK_EQ(info.type2ExtCount, 1);
  CHECK(std::memcmp(info.pluginName, "Vodad Ovuzid Oruve", 19) == 0);
  CHECK(std::memcmp(info.author, "Vadek", 6) == 0);
  CHECK(std::memcmp(info.version, "0.1", 4) == 0);
  CHECK(std::string(info.pluginName + 19, 61) == std::string(61, '\xFF'));
  CHECK(std::string(info.author + 6, 14) == std::string(14, '\xFF'));
  CHECK(std::string(info.version + 4, 16) == std::string(16, '\xFF'));
}

void CheckSupportedExt(const Plugin& p) {
  using namespace supported_ext_cases;
  for (const ExtCase& c : kExtCases) {
    check::Scope scope(c.name);
    std::vector<char> desc(64, '\xA5'), pat(64, '\xA5');
    std::int32_t descCell = c.descCell, patCell = c.patCell;
    CHECK_EQ(p.getSupportedExt(c.type, c.index, c.descBuffer == kNoBuffer ? nullptr : desc.data(),
                               c.descCell == kNullCell ? nullptr : &descCell,
                               c.patBuffer == kNoBuffer ? nullptr : pat.data(),
                               c.patCell == kNullCell ? nullptr : &patCell),
             c.result);
    if (c.descCell != kNullCell) CHECK_EQ(descCell, c.descCellOut);
    if (c.patCell != kNullCell) CHECK_EQ(patCell, c.patCellOut);
    if (c.descBytes != nullptr) CHECK(std::memcmp(desc.data(), c.descBytes, c.descBytesLength) == 0);
    if (c.patBytes != nullptr) CHECK(std::memcmp(pat.data(), c.patBytes, c.patBytesLength) == 0);
    CHECK(std::string(desc.data() + 24, 40) == std::string(40, '\xA5'));
    CHECK(std::string(pat.data() + 24, 40) == std::string(40, '\xA5'));
  }
}

PluginFile FileOf(const std::vector<std::uint8_t>& bytes) {
  PluginFile file{};
  file.data = bytes.empty() ? nullptr : bytes.data();
  file.size = static_cast<std::uint32_t>(bytes.size());
  return file;
}

void CheckIsSupportedOtherTypes(const Plugin& p) {
  check::Scope scope("OVRA_IsSupported, other types");
  for (std::int32_t type : {1, 3}) {
    std::int32_t kind = 77;
    CHECK_EQ(p.isSupported(nullptr, type, &kind), 0);  // the null file is never read
    CHECK_EQ(kind, 0);
  }
}

void CheckRecognition(const Plugin& p) {
  struct Case { const char* tag; bool bigEndian; std::int32_t kind; };
  const Case cases[] = {{"DXT1", false, 1}, {"DXT5", false, 1}, {"RGBA8", false, 2},
                        {"DXT3", true, 3},  {"RGBA8", true, 4}, {"DXT2", false, 0},
                        {"RGBA7", true, 0}};
  for (const Case& c : cases) {
    check::Scope scope(std::string(c.tag) + (c.bigEndian ? " big-endian" : " little-endian"));
    const container_writer::Container file =
        container_writer::Build(container_writer::TextureSpec(c.tag, 65536 + 6, 5, c.bigEndian));
    PluginFile host = FileOf(file.bytes);
    std::int32_t kind = 99;
    CHECK_EQ(p.isSupported(&host, 2, &kind), 0);
    CHECK_EQ(kind, c.kind);

    ImageInfo info, expected;
    std::memset(&info, 0xA5, sizeof info);
    expected = info;
    if (c.kind != 0) {
      expected.text[0] = 0;
      expected.dataOffset = file.tagOffset;
      expected.fileSize = static_cast<std::uint32_t>(file.bytes.size());
      expected.width = 6;  // the low 16 bits of 65542
      expected.height = 5;
      expected.bitCount = 32;
      expected.infoFlag = 1;
      expected.textureKind = c.kind;
    }
    CHECK_EQ(p.getImageInfo(&host, &info), 0);
    CHECK(std::memcmp(&info, &expected, sizeof info) == 0);
  }
}

struct Bitmap {
  std::int32_t code = -1;
  std::int32_t size = -1;
  std::vector<std::uint8_t> bytes;
};

// As a viewer takes the block: unlocked on arrival, large enough, then freed.
Bitmap GetImage(const Plugin& p, const std::vector<std::uint8_t>& bytes) {
  PluginFile host = FileOf(bytes);
  HGLOBAL const sentinel = reinterpret_cast<HGLOBAL>(0x5EED);
  HGLOBAL handle = sentinel;
  Bitmap b;
  b.code = p.getImage(&host, &handle, &b.size, 0);
  if (b.code != 0) {
    CHECK(handle == sentinel);
    CHECK_EQ(b.size, 0);
    return b;
  }
  CHECK_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 0u);
  CHECK(GlobalSize(handle) >= static_cast<SIZE_T>(b.size));
  const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
  if (CHECK(block != nullptr)) b.bytes.assign(block, block + b.size);
  GlobalUnlock(handle);
  CHECK(GlobalFree(handle) == nullptr);
  return b;
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void CheckBitmaps(const Plugin& p) {
  {
    check::Scope scope("DXT1 4x4, red");
    std::vector<std::uint8_t> twin[2];
    for (bool be : {false, true}) {
      container_writer::ContainerSpec spec = container_writer::TextureSpec("DXT1", 4, 4, be);
      spec.pixels = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
      const Bitmap b = GetImage(p, container_writer::Build(spec).bytes);
      CHECK_EQ(b.code, 0);
      CHECK_EQ(b.size, 118);
      if (b.bytes.size() != 118) continue;
      CHECK(b.bytes[0] == 'B' && b.bytes[1] == 'M');
      CHECK_EQ(Get32(b.bytes, 2), 118u);
      CHECK_EQ(Get32(b.bytes, 10), 54u);
      CHECK_EQ(Get32(b.bytes, 22), 4u);
      CHECK_EQ(Get32(b.bytes, 34), 64u);
      for (int i = 0; i < 16; ++i) CHECK(std::memcmp(&b.bytes[54 + 4 * i], "\x00\x00\xFF\xFF", 4) == 0);
      twin[be] = b.bytes;
    }
    CHECK(twin[0] == twin[1]);
  }
  {
    check::Scope scope("RGBA8 3x5");
    for (bool be : {false, true}) {
      const container_writer::Container c =
          container_writer::Build(container_writer::TextureSpec("RGBA8", 3, 5, be));
      const Bitmap b = GetImage(p, c.bytes);
      CHECK_EQ(b.size, 114);
      if (b.bytes.size() != 114) continue;
      const std::uint8_t* src = c.bytes.data() + c.pixelOffset;
      for (int i = 0; i < 15; ++i) {
        const std::uint8_t want[4] = {src[4 * i + 2], src[4 * i + 1], src[4 * i], src[4 * i + 3]};
        CHECK(std::memcmp(&b.bytes[54 + 4 * static_cast<std::size_t>(i)], want, 4) == 0);
      }
    }
  }
  {
    check::Scope scope("no texture");
    const Bitmap b = GetImage(p, {'n', 'o', 'p', 'e'});
    CHECK_EQ(b.code, 0);
    CHECK_EQ(b.size, 54);
  }
  {
    check::Scope scope("truncated pixels");
    container_writer::Container c = container_writer::Build(container_writer::TextureSpec("DXT5", 8, 8, true));
    c.bytes.pop_back();
    const Bitmap b = GetImage(p, c.bytes);
    CHECK_EQ(b.code, 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: dll_host_test PATH\\vurir.dll\n");
    return 2;
  }
  Plugin p;
  p.module = LoadLibraryA(argv[1]);
  if (p.module == nullptr) {
    std::printf("LoadLibrary(%s) failed: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  p.getPluginInfo = Resolve<OVRA_GetPluginInfoFn>(p.module, "OVRA_GetPluginInfo");
  p.getSupportedExt = Resolve<OVRA_GetSupportedExtFn>(p.module, "OVRA_GetSupportedExt");
  p.isSupported = Resolve<OVRA_IsSupportedFn>(p.module, "OVRA_IsSupported");
  p.getImageInfo = Resolve<OVRA_GetImageInfoFn>(p.module, "OVRA_GetImageInfo");
  p.getImage = Resolve<OVRA_GetImageFn>(p.module, "OVRA_GetImage");
  if (check::Failures() != 0) return check::Finish("dll_host_test");

  CheckImageTables(p.module);
  CheckVersionResource(argv[1]);
  CheckPluginInfo(p);
  CheckSupportedExt(p);
  CheckIsSupportedOtherTypes(p);
  CheckRecognition(p);
  CheckBitmaps(p);
  CHECK(FreeLibrary(p.module));
  return check::Finish("dll_host_test");
}
