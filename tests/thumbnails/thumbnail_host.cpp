// vurir-thumbnails.dll as Explorer's thumbnail surrogate drives it, under
// Wine: COM initialised, the DLL loaded, its class factory asked for an
// object, the object given the file as a memory stream and asked for a
// thumbnail, the bitmap read back with GetDIBits. Every fixture (both byte
// orders, at 32, 96, 256 and 1024), every truncation and every committed fuzz
// input goes through it, each answer checked against the plug-in's own
// picture, averaged here independently. In the 32-bit build every call into
// the DLL goes through the foreign-host thunk (stack offset, FPU state); the
// 64-bit build runs the calls with the same unmasked SSE exceptions.
// Usage: thumbnail_host DLL FIXTURE_DIR SOURCE_DIR PICTURE_DIR
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "tests/pixels/pixel_fixtures.h"
#include "tests/thumbnails/plugin_picture.h"
#include "tests/thumbnails/reference.h"
#include "thumbnails/thumbnail_clsid.h"
#include "tools/png_io.h"
#if defined(__i386__)
#include "tests/win32/host_abi.h"
#endif

// COM interfaces have no virtual destructor by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

using Bytes = std::vector<std::uint8_t>;
using thumbnail_reference::Picture;

int checks = 0;
int failures = 0;

void Check(bool ok, const std::string& what) {
  ++checks;
  if (!ok) {
    ++failures;
    if (failures <= 50) std::printf("FAILED: %s\n", what.c_str());
  }
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

// ---- Calls into the DLL, as a foreign host makes them --------------------

#if defined(__i386__)
template <typename T>
std::uint32_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
  } else {
    return static_cast<std::uint32_t>(value);
  }
}
template <typename... A>
std::uintptr_t Invoke(const void* fn, A... args) {
  return host_abi::Call(host_abi::Entry::kOther, fn, {Word(args)...});
}
#else
constexpr unsigned kHostMxcsr = 0x1900;  // invalid, zero-divide, overflow unmasked
template <typename... A>
std::uintptr_t Invoke(const void* fn, A... args) {
  using Fn = std::uintptr_t (*)(A...);
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(kHostMxcsr);
  const std::uintptr_t result = reinterpret_cast<Fn>(const_cast<void*>(fn))(args...);
  const unsigned left = _mm_getcsr();
  _mm_setcsr(saved);
  if ((left & ~0x3Fu) != kHostMxcsr) {  // the status flags may change
    std::printf("FAILED: MXCSR left at 0x%x\n", left);
    std::exit(1);
  }
  return result;
}
#endif

HRESULT AsHresult(std::uintptr_t r) { return static_cast<HRESULT>(static_cast<std::uint32_t>(r)); }

// Slot `index` of a COM object's vtable, called with the object first.
template <typename... A>
HRESULT Method(void* object, int index, A... args) {
  void* const* vtable = *static_cast<void* const* const*>(object);
  return AsHresult(Invoke(vtable[index], object, args...));
}
ULONG Release(void* object) { return static_cast<ULONG>(Method(object, 2)); }

constexpr IID kIidClassFactory = {0x00000001, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidThumbnailProvider = {0xe357fccd, 0xa995, 0x4576, {0xb0, 0x1f, 0x23, 0x46, 0x30, 0x15, 0x4e, 0x96}};
constexpr IID kIidInitializeWithStream = {0xb824b49d, 0x22ac, 0x4161, {0xac, 0x8a, 0x99, 0x16, 0xe8, 0xfa, 0x3f, 0x7f}};
constexpr IID kIidPersistFile = {0x0000010b, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr CLSID kClsid = VURIR_THUMBNAIL_CLSID_INIT;

struct Dll {
  HMODULE module = nullptr;
  const void* getClassObject = nullptr;
  const void* canUnloadNow = nullptr;
  void* factory = nullptr;
};
Dll dll;

// ---- One thumbnail, the surrogate's way ----------------------------------

struct Result {
  HRESULT hr = E_FAIL;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  Picture picture;  // top-down BGRA as GetDIBits reads it
  std::string problem;
};

// The bitmap's pixels through GetDIBits, top-down 32-bit, then the bitmap freed.
bool ReadBitmap(HBITMAP bitmap, Picture* picture, std::string* problem) {
  BITMAP described{};
  if (GetObjectW(bitmap, sizeof described, &described) != sizeof described) {
    *problem = "GetObject failed";
    return false;
  }
  if (described.bmBitsPixel != 32 || described.bmWidth <= 0 || described.bmHeight <= 0) {
    *problem = "not a 32-bit bitmap";
    return false;
  }
  picture->width = static_cast<std::uint32_t>(described.bmWidth);
  picture->height = static_cast<std::uint32_t>(described.bmHeight);
  picture->bgra.assign(std::size_t{4} * picture->width * picture->height, 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = described.bmWidth;
  info.bmiHeader.biHeight = -described.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  const int lines = GetDIBits(dc, bitmap, 0, picture->height, picture->bgra.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // A DIB section whose memory holds the rows from the top, as the shell
  // reads it: the same bytes as GetDIBits gave top-down.
  DIBSECTION section{};
  const bool isSection = GetObjectW(bitmap, sizeof section, &section) == sizeof section &&
                         section.dsBm.bmBits != nullptr && section.dsBm.bmWidthBytes == described.bmWidth * 4 &&
                         std::memcmp(section.dsBm.bmBits, picture->bgra.data(), picture->bgra.size()) == 0;
  if (!DeleteObject(bitmap) || GetObjectType(bitmap) != 0) *problem = "bitmap not freed";
  if (lines != static_cast<int>(picture->height)) *problem = "GetDIBits read " + std::to_string(lines) + " lines";
  if (!isSection) *problem = "not a top-down DIB section";
  return problem->empty();
}

Result Thumbnail(IStream* stream, UINT cx) {
  Result r;
  void* init = nullptr;
  r.hr = Method(dll.factory, 3, static_cast<void*>(nullptr), &kIidInitializeWithStream, &init);
  if (FAILED(r.hr)) {
    r.problem = "CreateInstance " + Hex(r.hr);
    return r;
  }
  void* provider = nullptr;
  r.hr = Method(init, 0, &kIidThumbnailProvider, &provider);
  if (SUCCEEDED(r.hr)) r.hr = Method(init, 3, stream, static_cast<DWORD>(STGM_READ));
  Release(init);
  if (FAILED(r.hr)) {
    if (provider != nullptr) Release(provider);
    r.problem = "QueryInterface or Initialize " + Hex(r.hr);
    return r;
  }
  HBITMAP bitmap = nullptr;
  r.hr = Method(provider, 3, cx, &bitmap, &r.alpha);
  const ULONG left = Release(provider);
  if (left != 0) r.problem = "object still referenced after the last Release";
  if (FAILED(r.hr)) {
    if (bitmap != nullptr) r.problem = "a bitmap with a failure";
    return r;
  }
  if (bitmap == nullptr) {
    r.problem = "success without a bitmap";
    return r;
  }
  ReadBitmap(bitmap, &r.picture, &r.problem);
  return r;
}

Result ThumbnailOf(const Bytes& file, UINT cx) {
  IStream* stream = SHCreateMemStream(file.empty() ? nullptr : file.data(), static_cast<UINT>(file.size()));
  if (stream == nullptr) {
    Result r;
    r.problem = "SHCreateMemStream failed";
    return r;
  }
  Result r = Thumbnail(stream, cx);
  stream->Release();
  return r;
}

// ---- What the answer must be ---------------------------------------------

using thumbnail_reference::PluginPicture;

// A thumbnail exactly when the plug-in gives a picture, and then that picture
// averaged to the promised size; otherwise an error and no bitmap.
void CheckFile(const Bytes& file, UINT cx, const std::string& name, Picture* thumbnail = nullptr) {
  Picture shown;
  const bool picture = PluginPicture(file, &shown);
  const Result r = ThumbnailOf(file, cx);
  const std::string where = name + " at " + std::to_string(cx) + ": ";
  Check(r.problem.empty(), where + r.problem);
  if (!picture) {
    Check(FAILED(r.hr), where + "a thumbnail of a file the plug-in gives no picture of");
    return;
  }
  Check(r.hr == S_OK, where + "GetThumbnail " + Hex(r.hr));
  if (r.hr != S_OK || !r.problem.empty()) return;
  Check(r.alpha == WTSAT_ARGB, where + "alpha type " + std::to_string(r.alpha));
  std::uint32_t tw = 0, th = 0;
  thumbnail_reference::ExpectedSize(shown.width, shown.height, cx, &tw, &th);
  Check(r.picture.width == tw && r.picture.height == th,
        where + std::to_string(r.picture.width) + "x" + std::to_string(r.picture.height) + ", not " +
            std::to_string(tw) + "x" + std::to_string(th));
  if (r.picture.width != tw || r.picture.height != th) return;
  const std::string diff =
      thumbnail_reference::Compare(r.picture.bgra.data(), thumbnail_reference::AreaAverage(shown, tw, th));
  Check(diff.empty(), where + diff);
  if (thumbnail != nullptr) *thumbnail = r.picture;
}

// ---- Process-wide counts, to show nothing is left behind -----------------

// Wine answers 0 for the GDI and handle counts, so there the heap and the
// private memory (where a DIB section that is never freed would show) carry
// the check; Windows counts all four.
struct Counts {
  DWORD gdi = 0;
  DWORD handles = 0;
  std::uint64_t heapBytes = 0;
  std::uint64_t privateBytes = 0;
  bool operator==(const Counts& o) const { return gdi == o.gdi && handles == o.handles; }
};

std::uint64_t HeapBusyBytes() {
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  std::uint64_t busy = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    PROCESS_HEAP_ENTRY entry{};
    if (!HeapLock(heaps[i])) continue;
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return busy;
}

// Committed private and mapped memory, region by region: bitmap memory
// lives there, not on a heap.
std::uint64_t CommittedPrivateBytes() {
  std::uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (auto* at = static_cast<std::uint8_t*>(nullptr);
       VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<std::uint8_t*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type != MEM_IMAGE) total += region.RegionSize;
    if (region.RegionSize == 0) break;
  }
  return total;
}

Counts Now() {
  Counts c;
  c.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  GetProcessHandleCount(GetCurrentProcess(), &c.handles);
  c.heapBytes = HeapBusyBytes();
  c.privateBytes = CommittedPrivateBytes();
  return c;
}

// ---- A stream that says it is huge ---------------------------------------

// IStream with a size of its choosing, counting the bytes asked of it.
class SizedStream final : public IStream {
 public:
  SizedStream(std::uint64_t size, const Bytes* bytes) : size_(size), bytes_(bytes) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG count, ULONG* read) override {
    readCalls_++;
    const std::size_t left = bytes_->size() - position_;
    const std::size_t n = count < left ? count : left;
    if (n != 0) std::memcpy(into, bytes_->data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER to, DWORD origin, ULARGE_INTEGER* at) override {
    if (origin != STREAM_SEEK_SET || to.QuadPart != 0) return E_NOTIMPL;
    position_ = 0;
    if (at != nullptr) at->QuadPart = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
  int readCalls_ = 0;
  ULONG references_ = 1;

 private:
  std::uint64_t size_;
  const Bytes* bytes_;
  std::size_t position_ = 0;
};

// ---- The runs --------------------------------------------------------------

constexpr UINT kSizes[] = {32, 96, 256, 1024};

struct Named {
  std::string name;
  std::string tag;
  Bytes bytes;
};

// Every fixture in both byte orders, and larger textures that a thumbnail
// really shrinks (a wide DXT5, a tall RGBA8, a power-of-two DXT1).
std::vector<Named> Textures(const std::string& fixtureDir) {
  std::vector<Named> all;
  for (const pixels::Fixture& f : pixels::ReadManifest(fixtureDir)) {
    pixels::Texture t;
    const std::string loaded = pixels::LoadTexture(fixtureDir, f, &t);
    Check(loaded.empty(), loaded);
    if (!loaded.empty()) continue;
    for (const bool bigEndian : {false, true}) {
      all.push_back({f.file + (bigEndian ? " (big-endian)" : ""), t.tag, t.Container(f, bigEndian)});
    }
  }
  std::uint32_t seed = 12345;
  // One that whole blocks average into (a power of two at 32 and 256).
  for (const auto& [tag, w, h] : {std::tuple<const char*, std::uint32_t, std::uint32_t>{"DXT5", 1500, 700},
                                  {"RGBA8", 300, 1100}, {"DXT1", 1024, 512}}) {
    container_writer::ContainerSpec spec = container_writer::TextureSpec(tag, w, h);
    for (auto& b : spec.pixels) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    all.push_back({std::string(tag) + " " + std::to_string(w) + "x" + std::to_string(h), tag,
                   container_writer::Build(spec).bytes});
  }
  return all;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  Bytes b;
  pixels::ReadFile(path.string(), &b);
  return b;
}

void WritePng(const Picture& p, const std::string& path) {
  vurir_tools::Picture out;
  out.width = p.width;
  out.height = p.height;
  out.rgba = p.bgra;
  for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) std::swap(out.rgba[i], out.rgba[i + 2]);
  Bytes png;
  std::string error;
  Check(vurir_tools::EncodePng(out, &png, &error), path + ": " + error);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr && std::fwrite(png.data(), 1, png.size(), f) == png.size(), "cannot write " + path);
  if (f != nullptr) std::fclose(f);
}

void RunTextures(const std::vector<Named>& textures, const std::string& pictureDir) {
  for (const Named& t : textures) {
    for (const UINT cx : kSizes) {
      Picture thumbnail;
      CheckFile(t.bytes, cx, t.name, &thumbnail);
      // One picture per encoding, from the largest photograph, for people to look at.
      if (!pictureDir.empty() && cx == 256 && t.name.rfind("coast257", 0) == 0 &&
          t.name.find("big-endian") == std::string::npos && thumbnail.width != 0) {
        WritePng(thumbnail, pictureDir + "/" + t.tag + ".png");
      }
    }
  }
}

void RunTruncations(const std::vector<Named>& textures) {
  std::size_t runs = 0, turn = 0;
  for (const Named& t : textures) {
    if (t.name.find("big-endian") != std::string::npos || t.bytes.size() > (1u << 20)) continue;
    // Every length through the headers and tables, then a stride through
    // the pixels, and every length near the end.
    const std::size_t n = t.bytes.size();
    for (std::size_t length = 0; length < n; ++length) {
      if (length >= 600 && length + 64 < n && length % 257 != 0) continue;
      const Bytes cut(t.bytes.begin(), t.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      CheckFile(cut, kSizes[turn++ % 4], t.name + " cut to " + std::to_string(length));
      ++runs;
    }
  }
  std::printf("truncations: %zu\n", runs);
}

void RunFuzzInputs(const std::string& sourceDir) {
  std::size_t files = 0, turn = 0;
  for (const char* dir : {"fuzz/seeds", "fuzz/corpus", "fuzz/regressions"}) {
    const std::filesystem::path root = std::filesystem::path(sourceDir) / dir;
    Check(std::filesystem::exists(root), root.string() + " exists");
    if (!std::filesystem::exists(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      CheckFile(ReadBytes(entry.path()), kSizes[turn++ % 4], entry.path().filename().string());
      ++files;
    }
  }
  Check(files > 100, "fuzz inputs found");
  std::printf("fuzz inputs: %zu\n", files);
}

void RunMisuse(const Bytes& texture) {
  // What Explorer never does, but another host might.
  void* object = nullptr;
  const CLSID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  Check(AsHresult(Invoke(dll.getClassObject, &other, &kIidClassFactory, &object)) == CLASS_E_CLASSNOTAVAILABLE &&
            object == nullptr,
        "another CLSID is refused");
  void* outer = dll.factory;
  Check(Method(dll.factory, 3, outer, &kIidThumbnailProvider, &object) == CLASS_E_NOAGGREGATION && object == nullptr,
        "aggregation is refused");
  Check(Method(dll.factory, 3, static_cast<void*>(nullptr), &kIidPersistFile, &object) == E_NOINTERFACE &&
            object == nullptr,
        "an interface it has not is refused");
  void* provider = nullptr;
  Check(Method(dll.factory, 3, static_cast<void*>(nullptr), &kIidThumbnailProvider, &provider) == S_OK,
        "CreateInstance for IThumbnailProvider");
  if (provider == nullptr) return;
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
  WTS_ALPHATYPE alpha = WTSAT_RGB;
  Check(Method(provider, 3, 96u, &bitmap, &alpha) == E_UNEXPECTED && bitmap == nullptr,
        "GetThumbnail before Initialize");
  void* init = nullptr;
  Check(Method(provider, 0, &kIidInitializeWithStream, &init) == S_OK, "QueryInterface for IInitializeWithStream");
  IStream* stream = SHCreateMemStream(texture.data(), static_cast<UINT>(texture.size()));
  Check(Method(init, 3, static_cast<IStream*>(nullptr), 0u) == E_INVALIDARG, "Initialize without a stream");
  Check(Method(init, 3, stream, 0u) == S_OK, "Initialize");
  Check(FAILED(Method(init, 3, stream, 0u)), "a second Initialize");
  Check(Method(provider, 3, 0u, &bitmap, &alpha) == E_INVALIDARG && bitmap == nullptr, "cx of 0");
  Check(Method(provider, 3, 96u, static_cast<HBITMAP*>(nullptr), &alpha) == E_POINTER, "no bitmap cell");
  // Asked twice, as the shell may: the same answer, from the stream's start.
  for (int i = 0; i < 2; ++i) {
    Check(Method(provider, 3, 96u, &bitmap, &alpha) == S_OK && bitmap != nullptr, "GetThumbnail again");
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
  Release(init);
  Check(Release(provider) == 0, "released");
  stream->Release();

  // A stream larger than any file the plug-in takes is refused before a byte is read.
  SizedStream huge(std::uint64_t{5} << 30, &texture);
  const Result r = Thumbnail(&huge, 96);
  Check(r.hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), "a 5 GiB stream: " + Hex(r.hr));
  Check(huge.readCalls_ == 0, "a 5 GiB stream is not read");
  Check(huge.references_ == 1, "the stream is released");
  // A stream that ends before its stated size: what it gave is the file.
  SizedStream longer(texture.size() + 1000, &texture);
  const Result shortRead = Thumbnail(&longer, 96);
  Check(shortRead.hr == S_OK, "a stream shorter than it says: " + Hex(shortRead.hr));
  Check(longer.references_ == 1, "the short stream is released");
  const Bytes noise(3000, 0x5A);
  Check(ThumbnailOf(noise, 96).hr == HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "no texture: ERROR_BAD_FORMAT");
  Check(ThumbnailOf(Bytes{}, 96).hr == HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "an empty stream");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::printf("usage: %s vurir-thumbnails.dll fixture-dir source-dir picture-dir\n", argv[0]);
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::printf("FAILED: CoInitializeEx\n");
    return 1;
  }
  const std::wstring path = std::filesystem::path(argv[1]).wstring();
  dll.module = reinterpret_cast<HMODULE>(
      Invoke(reinterpret_cast<const void*>(&LoadLibraryW), path.c_str()));
  if (dll.module == nullptr) {
    std::printf("FAILED: cannot load %s\n", argv[1]);
    return 1;
  }
  dll.getClassObject = reinterpret_cast<const void*>(GetProcAddress(dll.module, "DllGetClassObject"));
  dll.canUnloadNow = reinterpret_cast<const void*>(GetProcAddress(dll.module, "DllCanUnloadNow"));
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllInstall"}) {
    Check(GetProcAddress(dll.module, name) != nullptr, std::string("exports ") + name);
  }
  if (dll.getClassObject == nullptr || dll.canUnloadNow == nullptr) {
    std::printf("FAILED: DllGetClassObject or DllCanUnloadNow missing\n");
    return 1;
  }
  Check(AsHresult(Invoke(dll.getClassObject, &kClsid, &kIidClassFactory, &dll.factory)) == S_OK &&
            dll.factory != nullptr,
        "DllGetClassObject");
  if (dll.factory == nullptr) return 1;

  const std::vector<Named> textures = Textures(argv[2]);
  Check(textures.size() > 20, "fixtures found");
  std::filesystem::create_directories(argv[4]);

  // The first round warms every cache the system keeps; the second must
  // leave the process exactly as it found it.
  RunTextures(textures, argv[4]);
#if defined(__i386__)
  // On a worker thread with a small stack, as a surrogate's may be; the
  // painted stack tells how deep the handler went. Before the counts below:
  // a thread leaves memory of its own behind.
  host_abi::SetStackPaint(32 * 1024);
  host_abi::OnThreadWithStack(64 * 1024, [&] {
    for (const Named& t : textures) CheckFile(t.bytes, 256, t.name + " on a 64 KiB stack");
  });
  host_abi::SetStackPaint(0);
  const std::uint32_t deepest = host_abi::DeepestStackUse(host_abi::Entry::kOther);
  std::printf("deepest stack use of a call into the handler: %u bytes\n", deepest);
  Check(deepest > 0 && deepest < 16 * 1024, "stack use " + std::to_string(deepest) + " bytes");
#endif
  const Counts before = Now();
  RunTextures(textures, "");
  RunMisuse(textures.front().bytes);
  RunTruncations(textures);
  RunFuzzInputs(argv[3]);
  const Counts after = Now();
  Check(before == after, "GDI objects " + std::to_string(before.gdi) + " -> " + std::to_string(after.gdi) +
                             ", handles " + std::to_string(before.handles) + " -> " + std::to_string(after.handles));
  // The heap may keep a few small blocks of its own; a leak per call would
  // show as thousands of them.
  Check(after.heapBytes <= before.heapBytes + 16384,
        "heap in use " + std::to_string(before.heapBytes) + " -> " + std::to_string(after.heapBytes) + " bytes");
  // Thousands of thumbnails ran in between: a bitmap or buffer left behind
  // per call would add megabytes.
  Check(after.privateBytes <= before.privateBytes + (4u << 20),
        "private memory " + std::to_string(before.privateBytes) + " -> " + std::to_string(after.privateBytes));
  std::printf("heap in use before and after: %llu, %llu bytes; private memory %llu, %llu bytes; "
              "GDI objects %lu; handles %lu\n",
              static_cast<unsigned long long>(before.heapBytes), static_cast<unsigned long long>(after.heapBytes),
              static_cast<unsigned long long>(before.privateBytes),
              static_cast<unsigned long long>(after.privateBytes), static_cast<unsigned long>(after.gdi),
              static_cast<unsigned long>(after.handles));

  Check(AsHresult(Invoke(dll.canUnloadNow)) == S_OK, "DllCanUnloadNow: no object left alive");
  Invoke(reinterpret_cast<const void*>(&FreeLibrary), dll.module);
  CoUninitialize();
#if defined(__i386__)
  for (std::uint32_t offset : {0u, 4u, 8u, 12u}) {
    Check(host_abi::CallsAtOffset(offset) > 0, "calls made at ESP offset " + std::to_string(offset));
  }
#endif
  std::printf("%d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
