// Loads vurir.dll with the Windows loader, as a viewer does, and checks the
// boundary through the real exports: the DLL's own tables, the description,
// the patterns, recognition and the hand-over of the bitmap block. Every call
// is made the way a viewer built by another compiler makes it (host_abi.h),
// and the file calls are repeated where real processes differ from ours: at
// each stack offset, on small thread stacks, relocated, from a folder with a
// non-ASCII name, from a thread older than the DLL, with the host's records
// above 2 GiB.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "fuzz/host_calls.h"
#include "tests/common/supported_ext_cases.h"
#include "tests/win32/check.h"
#include "tests/win32/host_abi.h"
#include "tools/container_writer.h"

namespace {

using Plugin = host_abi::Plugin;

// A loaded module's handle is its base address, and the loader has already placed the sections, so
// an RVA is simply added to it.
const std::uint8_t* Rva(HMODULE module, DWORD rva) {
  return reinterpret_cast<const std::uint8_t*>(module) + rva;
}

// Reads the headers from the mapped image and not from the file on disk, so the tables are seen as
// the loader left them.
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
  // The PE format keeps export names in ascending order because lookup by name searches them by
  // halves, so position i can be compared directly.
  const char* expected[] = {"OVRA_GetImage", "OVRA_GetImageInfo", "OVRA_GetPluginInfo",
                            "OVRA_GetSupportedExt", "OVRA_IsSupported"};
  // The extra bound of 5 keeps the index inside expected when the DLL exports more names than
  // that; the count check above has then already failed.
  for (DWORD i = 0; i < exports->NumberOfNames && i < 5; ++i) {
    const char* name = reinterpret_cast<const char*>(Rva(module, names[i]));
    CHECK(std::strcmp(name, expected[i]) == 0);  // sorted, undecorated
  }

  const IMAGE_DATA_DIRECTORY& importDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Rva(module, importDir.VirtualAddress));
  int count = 0;
  // The import table carries no count; a descriptor whose Name is zero ends it.
  for (; import->Name != 0; ++import, ++count) {
    std::string name = reinterpret_cast<const char*>(Rva(module, import->Name));
    // Import names may be stored in either case, so they are lowered before the comparison.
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
  // Each query needs the one before it, so a failure here ends the function; the failed check is
  // already counted.
  if (!CHECK(size != 0)) return;
  std::vector<char> data(size);
  if (!CHECK(GetFileVersionInfoA(path, 0, size, data.data()))) return;
  // VerQueryValueA sets this to point into data, so it is not freed and must not be used after
  // data is gone.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (CHECK(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length))) {
    CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // The major number is in the high word and the minor in the low word, so 0.1 is 0x00000001.
    CHECK_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  }
  const struct { const char* key; const char* value; } strings[] = {
      {"ProductName", "Vodad Ovuzid Oruve"}, {"CompanyName", "Vadek"}, {"FileVersion", "0.1"}};
  for (const auto& s : strings) {
    char* value = nullptr;
    // The block name joins the language 0409 and the code page 04B0 in hex; it has to match the
    // resource's own block for the values to be found.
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
  // Filling the record with 0xFF first shows which bytes the call wrote. A field it skipped would
  // keep the filler and fail the comparisons below.
  std::memset(&info, 0xFF, sizeof info);
  CHECK_EQ(p.getPluginInfo(&info), 0);
  CHECK_EQ(info.headerValue, 1);
  CHECK_EQ(info.pluginType, 2);
  CHECK_EQ(info.type1ExtCount, 0);
  CHECK_EQ(info.type2ExtCount, 1);
  // The lengths count the terminating zero: 18 characters and the terminator make 19.
  CHECK(std::memcmp(info.pluginName, "Vodad Ovuzid Oruve", 19) == 0);
  CHECK(std::memcmp(info.author, "Vadek", 6) == 0);
  CHECK(std::memcmp(info.version, "0.1", 4) == 0);
  // What follows the terminator must still hold the filler: 19 + 61 covers 80 bytes of the name, 6
  // + 14 and 4 + 16 cover 20 bytes each of the author and the version.
  CHECK(std::string(info.pluginName + 19, 61) == std::string(61, '\xFF'));
  CHECK(std::string(info.author + 6, 14) == std::string(14, '\xFF'));
  CHECK(std::string(info.version + 4, 16) == std::string(16, '\xFF'));
}

void CheckSupportedExt(const Plugin& p) {
  using namespace supported_ext_cases;
  // The expected answers come from a shared table. kNoBuffer and kNullCell in a case stand for
  // passing a null pointer, and a null byte pointer means the contents are not compared.
  for (const ExtCase& c : kExtCases) {
    check::Scope scope(c.name);
    std::vector<char> desc(64, '\xA5'), pat(64, '\xA5');
    // The cells go in with the table's values and are overwritten by the call, so copies are
    // passed and the table stays as it was.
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
    // Whatever length a case offers, nothing may be written from byte 24 on; the remaining 40
    // bytes of each 64-byte buffer must keep their filler.
    CHECK(std::string(desc.data() + 24, 40) == std::string(40, '\xA5'));
    CHECK(std::string(pat.data() + 24, 40) == std::string(40, '\xA5'));
  }
}

// The record only borrows the vector's bytes, so the vector must outlive it and must not be
// resized meanwhile. An empty vector gives a null pointer and size 0.
PluginFile FileOf(const std::vector<std::uint8_t>& bytes) {
  PluginFile file{};
  file.data = bytes.empty() ? nullptr : bytes.data();
  file.size = static_cast<std::uint32_t>(bytes.size());
  return file;
}

void CheckIsSupportedOtherTypes(const Plugin& p) {
  check::Scope scope("OVRA_IsSupported, other types");
  for (std::int32_t type : {1, 3}) {
    // Starts at a value that is not expected back, so the 0 below can only come from the call.
    std::int32_t kind = 77;
    CHECK_EQ(p.isSupported(nullptr, type, &kind), 0);  // the null file is never read
    CHECK_EQ(kind, 0);
  }
}

void CheckRecognition(const Plugin& p) {
  struct Case { const char* tag; bool bigEndian; std::int32_t kind; };
  // DXT tags give kind 1 in little-endian files and 3 in big-endian ones, RGBA8 gives 2 and 4. The
  // last two tags differ from known ones by a single character and must give 0.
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
    // Both records start with the same filler, and only the fields the export should write are
    // then changed in expected. Comparing the whole record so also catches a write to any other
    // field.
    std::memset(&info, 0xA5, sizeof info);
    expected = info;
    // For an unrecognized file expected stays all filler: the call still returns 0 but must leave
    // the record untouched.
    if (c.kind != 0) {
      // Only the first byte of the text is set to zero; the rest of it must keep the filler.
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

// Code and size start at -1, so a value the call never wrote does not pass for a result of 0.
struct Bitmap {
  std::int32_t code = -1;
  std::int32_t size = -1;
  std::vector<std::uint8_t> bytes;
};

// As a viewer takes the block: unlocked on arrival, large enough, then freed.
Bitmap GetImage(const Plugin& p, const std::vector<std::uint8_t>& bytes) {
  PluginFile host = FileOf(bytes);
  // An arbitrary value that is never used as a handle; finding it unchanged shows that a failed
  // call did not write the cell.
  HGLOBAL const sentinel = reinterpret_cast<HGLOBAL>(0x5EED);
  HGLOBAL handle = sentinel;
  Bitmap b;
  b.code = p.getImage(&host, &handle, &b.size, 0);
  // On failure there is no block to lock or free, so the function leaves before any Global call
  // touches the sentinel.
  if (b.code != 0) {
    CHECK(handle == sentinel);
    CHECK_EQ(b.size, 0);
    return b;
  }
  CHECK_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 0u);
  // GlobalAlloc may round a block up, so its size can exceed the size reported but must not be
  // below it.
  CHECK(GlobalSize(handle) >= static_cast<SIZE_T>(b.size));
  const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
  // The bytes are copied out so the block can be freed at once and the caller has nothing to
  // release.
  if (CHECK(block != nullptr)) b.bytes.assign(block, block + b.size);
  GlobalUnlock(handle);
  // The block belongs to the caller after a successful call. GlobalFree returns null when it
  // succeeds.
  CHECK(GlobalFree(handle) == nullptr);
  return b;
}

// memcpy is used because the BMP fields read here lie at offsets such as 2 and 10, which are not
// aligned for a 32-bit load. The caller makes sure that four bytes exist at that offset.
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
      // The bytes 00 F8 form 0xF800, pure red in RGB565, and the zero index bytes select this
      // first colour for all 16 texels.
      spec.pixels = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
      const Bitmap b = GetImage(p, container_writer::Build(spec).bytes);
      CHECK_EQ(b.code, 0);
      // 54 bytes of headers and 4 * 4 pixels of 4 bytes make 118.
      CHECK_EQ(b.size, 118);
      // The checks below index into the block, so one of another size is skipped after its failure
      // has been counted.
      if (b.bytes.size() != 118) continue;
      CHECK(b.bytes[0] == 'B' && b.bytes[1] == 'M');
      // The header fields in turn: total size at 2, start of the pixels at 10, height at 22, and
      // size of the pixel data at 34.
      CHECK_EQ(Get32(b.bytes, 2), 118u);
      CHECK_EQ(Get32(b.bytes, 10), 54u);
      CHECK_EQ(Get32(b.bytes, 22), 4u);
      CHECK_EQ(Get32(b.bytes, 34), 64u);
      // BMP stores blue first, so opaque red is 00 00 FF FF.
      for (int i = 0; i < 16; ++i) CHECK(std::memcmp(&b.bytes[54 + 4 * i], "\x00\x00\xFF\xFF", 4) == 0);
      twin[be] = b.bytes;
    }
    // The byte order of the container must not show in the bitmap.
    CHECK(twin[0] == twin[1]);
  }
  {
    check::Scope scope("RGBA8 3x5");
    for (bool be : {false, true}) {
      const container_writer::Container c =
          container_writer::Build(container_writer::TextureSpec("RGBA8", 3, 5, be));
      const Bitmap b = GetImage(p, c.bytes);
      // 54 + 4 * 3 * 5 = 114.
      CHECK_EQ(b.size, 114);
      if (b.bytes.size() != 114) continue;
      const std::uint8_t* src = c.bytes.data() + c.pixelOffset;
      for (int i = 0; i < 15; ++i) {
        // Red and blue trade places while green and alpha stay. Source texel i is compared with
        // output pixel i, so the rows are expected in the order in which the container stores
        // them.
        const std::uint8_t want[4] = {src[4 * i + 2], src[4 * i + 1], src[4 * i], src[4 * i + 3]};
        CHECK(std::memcmp(&b.bytes[54 + 4 * static_cast<std::size_t>(i)], want, 4) == 0);
      }
    }
  }
  {
    check::Scope scope("no texture");
    const Bitmap b = GetImage(p, {'n', 'o', 'p', 'e'});
    // A file without a texture is not an error: the call succeeds and hands over a block of 54
    // bytes, the size of the headers alone.
    CHECK_EQ(b.code, 0);
    CHECK_EQ(b.size, 54);
  }
  {
    check::Scope scope("truncated pixels");
    container_writer::Container c = container_writer::Build(container_writer::TextureSpec("DXT5", 8, 8, true));
    // One missing byte of pixel data is enough for code 1; GetImage then also checks that the
    // handle is untouched and the size is 0.
    c.bytes.pop_back();
    const Bitmap b = GetImage(p, c.bytes);
    CHECK_EQ(b.code, 1);
  }
}

// Files whose answers every way of loading and calling must reproduce: each
// kind in both byte orders, and every truncation of the small ones, which
// puts the name and the tag at each distance from the end of the scan.
std::vector<std::vector<std::uint8_t>> FileSet() {
  namespace cw = container_writer;
  std::vector<std::vector<std::uint8_t>> files;
  struct Size { std::uint32_t w, h; bool truncate; };
  for (const bool be : {false, true}) {
    for (const char* tag : {"DXT1", "DXT3", "DXT5", "RGBA8"}) {
      for (const Size s : {Size{4, 4, true}, Size{5, 3, true}, Size{1, 1, false}, Size{33, 17, false},
                           Size{256, 128, false}}) {
        const std::vector<std::uint8_t> bytes = cw::Build(cw::TextureSpec(tag, s.w, s.h, be)).bytes;
        if (s.truncate) {
          // n starts at 0, so the set includes empty files, and the whole file is added after the
          // loop.
          for (std::size_t n = 0; n < bytes.size(); ++n) {
            files.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
          }
        }
        files.push_back(bytes);
      }
    }
  }
  return files;
}

// The host's sequence of file calls on every file; one digest of the answers.
std::uint64_t FileCalls(const Plugin& p, const std::vector<std::vector<std::uint8_t>>& files) {
  // These are the trampolines that Load hands out, so each call made through them also gets the
  // stack and register checks of host_abi::Call.
  const host_calls::Exports exports{p.isSupported, p.getImageInfo, p.getImage};
  host_calls::Hash digest;
  for (const std::vector<std::uint8_t>& bytes : files) {
    digest.Add64(host_calls::Run(exports, bytes.data(), static_cast<std::uint32_t>(bytes.size())).hash);
  }
  return digest.Value();
}

void RunBoundaryChecks(const Plugin& p) {
  CheckPluginInfo(p);
  CheckSupportedExt(p);
  CheckIsSupportedOtherTypes(p);
  CheckRecognition(p);
  CheckBitmaps(p);
}

// The host's own records, the file's bytes and the out cells at addresses
// above 2 GiB, where a signed comparison of pointers goes wrong. A
// large-address-aware viewer on 64-bit Windows gets such addresses.
void CheckHighAddresses(const Plugin& p) {
  check::Scope scope("above 2 GiB");
  const std::size_t size = 1 << 20;
  auto* high = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
  if (!CHECK(high != nullptr)) return;
  // MEM_TOP_DOWN asks for the highest free address, but a process limited to 2 GiB cannot get one
  // above the line. That is reported and skipped, not counted as a failure.
  if (reinterpret_cast<std::uintptr_t>(high) < 0x80000000u) {
    std::printf("dll_host_test: no memory above 2 GiB in this process; high-address case skipped\n");
    VirtualFree(high, 0, MEM_RELEASE);
    return;
  }
  namespace cw = container_writer;
  for (const char* tag : {"DXT1", "DXT5", "RGBA8"}) {
    check::Scope item(tag);
    const cw::Container c = cw::Build(cw::TextureSpec(tag, 37, 21, true));
    // The last byte of the file is the last byte of the allocation, so a read beyond the end
    // leaves the block.
    std::uint8_t* bytes = high + size - c.bytes.size();  // flush with the top of the block
    std::memcpy(bytes, c.bytes.data(), c.bytes.size());
    // The records share the low part of the block at fixed places. The two cells take bytes 512 to
    // 519, so the handle begins at 520.
    auto* file = reinterpret_cast<PluginFile*>(high);
    auto* info = reinterpret_cast<ImageInfo*>(high + 64);
    auto* cells = reinterpret_cast<std::int32_t*>(high + 512);
    auto* handle = reinterpret_cast<HGLOBAL*>(high + 520);
    std::memset(file, 0, sizeof *file);
    file->data = bytes;
    file->size = static_cast<std::uint32_t>(c.bytes.size());
    CHECK_EQ(p.isSupported(file, 2, &cells[0]), 0);
    // These containers are big-endian, hence kinds 3 and 4 and not 1 and 2.
    CHECK_EQ(cells[0], std::string(tag) == "RGBA8" ? 4 : 3);
    CHECK_EQ(p.getImageInfo(file, info), 0);
    CHECK_EQ(info->dataOffset, c.tagOffset);
    CHECK_EQ(p.getImage(file, handle, &cells[1], 0), 0);
    // 54 + 4 * 37 * 21 = 3162 bytes.
    CHECK_EQ(cells[1], 54 + 4 * 37 * 21);
    // The same bitmap as from the same bytes at an ordinary address.
    const Bitmap low = GetImage(p, c.bytes);
    const auto* block = static_cast<const std::uint8_t*>(GlobalLock(*handle));
    // The sizes must agree before memcmp runs, since it reads low.bytes.size() bytes from both
    // blocks.
    if (CHECK(block != nullptr) && CHECK_EQ(low.bytes.size(), static_cast<std::size_t>(cells[1]))) {
      CHECK(std::memcmp(block, low.bytes.data(), low.bytes.size()) == 0);
    }
    GlobalUnlock(*handle);
    GlobalFree(*handle);
  }
  std::printf("file, records and out cells at 0x%08x: same answers\n",
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(high)));
  VirtualFree(high, 0, MEM_RELEASE);
}

// Holds the digest of the first ordinary run; the other ways of loading and calling must reproduce
// it. It shows only that answers agree, while the boundary checks compare them with known values.
struct Digests {
  std::uint64_t expected = 0;
  void Require(const char* how, std::uint64_t got) {
    check::Scope scope(how);
    CHECK(got == expected);
  }
};

}  // namespace

// Exits with 2 for a wrong command line, 1 when the first load or any check fails, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: dll_host_test PATH\\vurir.dll\n");
    return 2;
  }
  const std::wstring dll = host_abi::Widen(argv[1]);
  const std::vector<std::vector<std::uint8_t>> files = FileSet();
  Plugin p;
  if (!host_abi::Load(dll, host_abi::Placement::kPreferred, &p)) return 1;

  CheckImageTables(p.module);
  CheckVersionResource(argv[1]);
  RunBoundaryChecks(p);  // offsets rotating from call to call
  Digests digests;
  // The reference is taken with the stack offset rotating, before any other condition is applied.
  digests.expected = FileCalls(p, files);
  for (const std::uint32_t offset : {0u, 4u, 8u, 12u}) {
    const std::string name = "ESP at " + std::to_string(offset) + " mod 16";
    check::Scope scope(name);
    // The object must have a name: a temporary would be destroyed at once, and the rotation would
    // resume before the checks ran.
    const host_abi::PinnedOffset pinned(offset);
    RunBoundaryChecks(p);
    digests.Require(name.c_str(), FileCalls(p, files));
  }
  CheckHighAddresses(p);

  // A host's worker thread with a small stack; the painted stack tells how
  // deep each export went.
  {
    // The painted area lies below the stack pointer on the calling thread's own stack, so it has
    // to fit in the 64 KiB reserved below, with room left for the test's own frames.
    host_abi::SetStackPaint(32 * 1024);
    std::uint64_t got = 0;
    // Capturing locals by reference works because OnThreadWithStack returns only after the thread
    // has ended.
    host_abi::OnThreadWithStack(64 * 1024, [&] { got = FileCalls(p, files); });
    host_abi::OnThreadWithStack(64 * 1024, [&] { RunBoundaryChecks(p); });
    // Painting is a process-wide setting, so it is switched off again before the later cases.
    host_abi::SetStackPaint(0);
    digests.Require("64 KiB thread stack", got);
    using host_abi::Entry;
    for (const Entry e : {Entry::kGetPluginInfo, Entry::kGetSupportedExt, Entry::kIsSupported,
                          Entry::kGetImageInfo, Entry::kGetImage}) {
      const std::uint32_t used = host_abi::DeepestStackUse(e);
      std::printf("deepest stack use %-21s %5u bytes\n", host_abi::EntryName(e), used);
      check::Scope scope(host_abi::EntryName(e));
      // Zero would mean that the export was not called while painting was on. The limit of 16 KiB
      // lies below the 32 KiB painted, so a reading under it is not cut short by the end of the
      // paint.
      CHECK(used > 0 && used < 16 * 1024);
    }
  }
  // host_abi keeps the targets of one plug-in at a time, so this one is unloaded before the next
  // case loads its own.
  CHECK(host_abi::Unload(&p));

  // A thread the host started before it loaded the plug-in.
  {
    // Holds the thread back until the DLL is loaded, so the thread exists before the DLL and gets
    // no thread-attach notification from it.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t got = 0;
    Plugin late;
    // The work refers to late and does not copy it, so the thread sees the pointers that Load
    // fills in before SetEvent.
    const std::function<void()> work = [&] {
      WaitForSingleObject(go, INFINITE);
      got = FileCalls(late, files);
    };
    struct Start {
      static DWORD WINAPI Run(LPVOID w) {
        (*static_cast<const std::function<void()>*>(w))();
        return 0;
      }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Start::Run, const_cast<std::function<void()>*>(&work), 0, nullptr);
    if (CHECK(thread != nullptr) && CHECK(host_abi::Load(dll, host_abi::Placement::kPreferred, &late))) {
      SetEvent(go);
      // got is written by the other thread and may be read only after this wait.
      WaitForSingleObject(thread, INFINITE);
      digests.Require("thread older than the DLL", got);
      CHECK(host_abi::Unload(&late));
    }
    if (thread != nullptr) CloseHandle(thread);
    CloseHandle(go);
  }

  // The preferred base taken: the loader relocates the DLL.
  {
    check::Scope scope("relocated");
    Plugin moved;
    if (CHECK(host_abi::Load(dll, host_abi::Placement::kRelocated, &moved))) {
      // Read from the file's headers for the printed line only; Load finds and reserves the range
      // by itself.
      const host_abi::ImageRange preferred = host_abi::PreferredRange(dll);
      std::printf("relocated from 0x%08x to 0x%08x\n", preferred.base,
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(moved.module)));
      RunBoundaryChecks(moved);
      digests.Require("relocated", FileCalls(moved, files));
      CHECK(host_abi::Unload(&moved));
    }
  }

  // Installed in a folder whose name is not ASCII.
  {
    check::Scope scope("non-ASCII folder");
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a length without the terminator and a path ending in a backslash, so
    // the folder name is appended directly.
    const std::wstring folder = std::wstring(temp, n) + L"vurir-\u00dcbersicht-\u30c6\u30af\u30b9\u30c1\u30e3";
    const std::wstring copy = folder + L"\\vurir.dll";
    // The result is not checked: the folder may be there already, and if it is missing the copy
    // below fails and is counted.
    CreateDirectoryW(folder.c_str(), nullptr);
    Plugin there;
    if (CHECK(CopyFileW(dll.c_str(), copy.c_str(), FALSE)) &&
        CHECK(host_abi::Load(copy, host_abi::Placement::kPreferred, &there))) {
      digests.Require("non-ASCII folder", FileCalls(there, files));
      CHECK(host_abi::Unload(&there));
    }
    // Comes after Unload because Windows does not delete a DLL that is still mapped, and the
    // folder can be removed only when it is empty.
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
  }

  std::printf("calls at ESP mod 16 = 0, 4, 8, 12: %llu %llu %llu %llu\n",
              static_cast<unsigned long long>(host_abi::CallsAtOffset(0)),
              static_cast<unsigned long long>(host_abi::CallsAtOffset(4)),
              static_cast<unsigned long long>(host_abi::CallsAtOffset(8)),
              static_cast<unsigned long long>(host_abi::CallsAtOffset(12)));
  // Shows that the conditions were really met: each of the four offsets was used for at least one
  // call.
  for (const std::uint32_t offset : {0u, 4u, 8u, 12u}) CHECK(host_abi::CallsAtOffset(offset) > 0);
  return check::Finish("dll_host_test");
}
