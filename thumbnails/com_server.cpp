// vurir-thumbnails.dll: an in-process COM server whose one class gives the
// shell thumbnails of textures (IInitializeWithStream, IThumbnailProvider).
// Explorer calls it for every file in every folder it shows, often from a
// surrogate process it shares with other handlers: nothing here may throw,
// crash, leak or keep more memory than one file's bytes and a few rows.
#include "platform/windows_api.h"  // <windows.h>, lean

#include <objidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <thumbcache.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "platform/host_entry.h"
#include "thumbnails/thumbnail_clsid.h"
#include "thumbnails/thumbnail_core.h"

// COM objects are never deleted through an interface pointer; their
// interfaces have no virtual destructor by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

// Our own copies: which of these a toolchain's libuuid carries varies.
constexpr CLSID kClsid = VURIR_THUMBNAIL_CLSID_INIT;
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidThumbnailProvider = {0xe357fccd, 0xa995, 0x4576, {0xb0, 0x1f, 0x23, 0x46, 0x30, 0x15, 0x4e, 0x96}};
constexpr IID kIidInitializeWithStream = {0xb824b49d, 0x22ac, 0x4161, {0xac, 0x8a, 0x99, 0x16, 0xe8, 0xfa, 0x3f, 0x7f}};

bool Same(REFIID a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

HINSTANCE module = nullptr;
LONG liveObjects = 0;  // thumbnail objects plus class factory locks

}  // namespace

// Outside the anonymous namespace so the methods keep global symbols: the
// build checks each of them in the link map for its stack realignment.
namespace vurir_com {

class Thumbnail;

// The object's second interface as a part of its own, so that every entry
// of every vtable is a function of ours that realigns the stack, with no
// compiler-made adjustor thunk in between.
class InitializePart final : public IInitializeWithStream {
 public:
  explicit InitializePart(Thumbnail* owner) : owner_(owner) {}
  VURIR_HOST_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) noexcept override;
  VURIR_HOST_ENTRY ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  VURIR_HOST_ENTRY ULONG STDMETHODCALLTYPE Release() noexcept override;
  VURIR_HOST_ENTRY HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD mode) noexcept override;

 private:
  ~InitializePart() = default;
  friend class Thumbnail;
  Thumbnail* owner_;
};

class Thumbnail final : public IThumbnailProvider {
 public:
  Thumbnail() : init_(this) { InterlockedIncrement(&liveObjects); }
  VURIR_HOST_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) noexcept override;
  VURIR_HOST_ENTRY ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  VURIR_HOST_ENTRY ULONG STDMETHODCALLTYPE Release() noexcept override;
  VURIR_HOST_ENTRY HRESULT STDMETHODCALLTYPE GetThumbnail(UINT cx, HBITMAP* bitmap,
                                                          WTS_ALPHATYPE* alpha) noexcept override;

  HRESULT Initialize(IStream* stream);

 private:
  ~Thumbnail() {
    if (stream_ != nullptr) stream_->Release();
    InterlockedDecrement(&liveObjects);
  }
  HRESULT ReadStream(std::unique_ptr<std::uint8_t[]>* bytes, std::uint32_t* size);

  LONG references_ = 1;
  InitializePart init_;
  IStream* stream_ = nullptr;
};

HRESULT FromStatus(thumbnails::Status status) {
  switch (status) {
    case thumbnails::Status::kOk: return S_OK;
    case thumbnails::Status::kNotTexture: return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    case thumbnails::Status::kUnreadable: return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    case thumbnails::Status::kBadArgument: return E_INVALIDARG;
    case thumbnails::Status::kNoMemory: return E_OUTOFMEMORY;
  }
  return E_FAIL;
}

HRESULT Thumbnail::QueryInterface(REFIID riid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (Same(riid, kIidUnknown) || Same(riid, kIidThumbnailProvider)) {
    *object = static_cast<IThumbnailProvider*>(this);
  } else if (Same(riid, kIidInitializeWithStream)) {
    *object = static_cast<IInitializeWithStream*>(&init_);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Thumbnail::AddRef() noexcept { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

ULONG Thumbnail::Release() noexcept {
  const LONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT Thumbnail::Initialize(IStream* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  if (stream_ != nullptr) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  stream->AddRef();
  stream_ = stream;
  return S_OK;
}

// The whole stream, refused before reading when it says it is larger than
// any file the plug-in takes; never more than it said.
HRESULT Thumbnail::ReadStream(std::unique_ptr<std::uint8_t[]>* bytes, std::uint32_t* size) {
  STATSTG stat{};
  HRESULT hr = stream_->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  if (stat.cbSize.QuadPart > thumbnails::kMaxFileBytes) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  const auto want = static_cast<std::uint32_t>(stat.cbSize.QuadPart);
  LARGE_INTEGER origin{};
  hr = stream_->Seek(origin, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  bytes->reset(new (std::nothrow) std::uint8_t[want == 0 ? 1 : want]);
  if (*bytes == nullptr) return E_OUTOFMEMORY;
  std::uint32_t got = 0;
  while (got < want) {
    ULONG read = 0;
    const ULONG ask = want - got < (1u << 24) ? want - got : (1u << 24);
    hr = stream_->Read(bytes->get() + got, ask, &read);
    if (FAILED(hr)) return hr;
    if (read > ask) return E_UNEXPECTED;
    got += read;
    if (hr == S_FALSE || read == 0) break;  // the stream ended early: what it gave is the file
  }
  *size = got;
  return S_OK;
}

HRESULT Thumbnail::GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) noexcept {
  if (bitmap == nullptr || alpha == nullptr) return E_POINTER;
  *bitmap = nullptr;
  *alpha = WTSAT_UNKNOWN;
  if (stream_ == nullptr) return E_UNEXPECTED;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t size = 0;
  HRESULT hr = ReadStream(&bytes, &size);
  if (FAILED(hr)) return hr;
  thumbnails::Plan plan;
  thumbnails::Status status = thumbnails::PlanThumbnail(bytes.get(), size, cx, &plan);
  if (status != thumbnails::Status::kOk) return FromStatus(status);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(plan.thumbnail.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(plan.thumbnail.height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (made == nullptr || bits == nullptr) {
    if (made != nullptr) DeleteObject(made);
    return E_OUTOFMEMORY;
  }
  status = thumbnails::RenderThumbnail(plan, static_cast<std::uint8_t*>(bits),
                                       std::size_t{4} * plan.thumbnail.width);
  if (status != thumbnails::Status::kOk) {
    DeleteObject(made);
    return FromStatus(status);
  }
  *bitmap = made;
  *alpha = WTSAT_ARGB;
  return S_OK;
}

HRESULT InitializePart::QueryInterface(REFIID riid, void** object) noexcept {
  return owner_->QueryInterface(riid, object);
}
ULONG InitializePart::AddRef() noexcept { return owner_->AddRef(); }
ULONG InitializePart::Release() noexcept { return owner_->Release(); }
HRESULT InitializePart::Initialize(IStream* stream, DWORD) noexcept { return owner_->Initialize(stream); }

// One factory for the module's lifetime: it counts only server locks.
class ClassFactory final : public IClassFactory {
 public:
  VURIR_HOST_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!Same(riid, kIidUnknown) && !Same(riid, kIidClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  VURIR_HOST_ENTRY ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
  VURIR_HOST_ENTRY ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
  VURIR_HOST_ENTRY HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                            void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* thumbnail = new (std::nothrow) Thumbnail;
    if (thumbnail == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = thumbnail->QueryInterface(riid, object);
    thumbnail->Release();
    return hr;
  }
  VURIR_HOST_ENTRY HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    if (lock) {
      InterlockedIncrement(&liveObjects);
    } else {
      InterlockedDecrement(&liveObjects);
    }
    return S_OK;
  }
};

ClassFactory factory;

}  // namespace vurir_com

namespace {

// ---- Registration ------------------------------------------------------

constexpr wchar_t kClsidKey[] = L"CLSID\\" VURIR_THUMBNAIL_CLSID_TEXT;
constexpr wchar_t kServerKey[] = L"CLSID\\" VURIR_THUMBNAIL_CLSID_TEXT L"\\InprocServer32";
constexpr wchar_t kExtensionKey[] = VURIR_THUMBNAIL_EXTENSION;
constexpr wchar_t kShellExKey[] = VURIR_THUMBNAIL_EXTENSION L"\\ShellEx";
constexpr wchar_t kHandlerKey[] = VURIR_THUMBNAIL_EXTENSION L"\\ShellEx\\" VURIR_THUMBNAIL_SHELLEX_TEXT;

HRESULT FromError(LSTATUS error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

LSTATUS SetString(HKEY key, const wchar_t* name, const wchar_t* value) {
  const auto bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

// Creates (or opens) classes\path and sets its default value, when given.
LSTATUS WriteKey(HKEY classes, const wchar_t* path, const wchar_t* value, HKEY* opened = nullptr) {
  HKEY key = nullptr;
  LSTATUS error = RegCreateKeyExW(classes, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                  &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  if (value != nullptr) error = SetString(key, nullptr, value);
  if (error == ERROR_SUCCESS && opened != nullptr) {
    *opened = key;
  } else {
    RegCloseKey(key);
  }
  return error;
}

HKEY OpenClasses(HKEY root, REGSAM access) {
  HKEY classes = nullptr;
  if (RegOpenKeyExW(root, L"Software\\Classes", 0, access, &classes) != ERROR_SUCCESS) return nullptr;
  return classes;
}

// Removes classes\path if it holds no subkey and no value: a parent we may
// have created, never one another program put something in.
void DeleteIfEmpty(HKEY classes, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(classes, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0, values = 0;
  const LSTATUS error = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                         &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (error == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(classes, path);
}

// The handler key only when it names us: another handler's stays.
void DeleteHandlerKey(HKEY classes) {
  wchar_t value[64] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(classes, kHandlerKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes) == ERROR_SUCCESS &&
      _wcsicmp(value, VURIR_THUMBNAIL_CLSID_TEXT) == 0) {
    RegDeleteKeyW(classes, kHandlerKey);
  }
}

HRESULT Unregister(HKEY root) {
  HKEY classes = OpenClasses(root, KEY_READ | KEY_WRITE);
  if (classes == nullptr) return S_OK;  // nothing of ours can be there
  LSTATUS error = RegDeleteTreeW(classes, kClsidKey);
  if (error == ERROR_SUCCESS) error = RegDeleteKeyW(classes, kClsidKey);
  DeleteHandlerKey(classes);
  DeleteIfEmpty(classes, kShellExKey);
  DeleteIfEmpty(classes, kExtensionKey);
  RegCloseKey(classes);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? S_OK : FromError(error);
}

HRESULT Register(HKEY root, bool perUser) {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  HKEY classes = nullptr;
  LSTATUS error = RegCreateKeyExW(root, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &classes, nullptr);
  if (error != ERROR_SUCCESS) return FromError(error);
  HKEY clsid = nullptr;
  error = WriteKey(classes, kClsidKey, L"VurirEngine texture thumbnails", &clsid);
  if (error == ERROR_SUCCESS) {
    // A per-user class is invisible to the isolated surrogate, so the
    // handler runs inside Explorer itself.
    if (perUser) {
      const DWORD one = 1;
      error = RegSetValueExW(clsid, L"DisableProcessIsolation", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), sizeof one);
    }
    RegCloseKey(clsid);
  }
  HKEY server = nullptr;
  if (error == ERROR_SUCCESS) error = WriteKey(classes, kServerKey, path, &server);
  if (error == ERROR_SUCCESS) {
    error = SetString(server, L"ThreadingModel", L"Apartment");
    RegCloseKey(server);
  }
  if (error == ERROR_SUCCESS) error = WriteKey(classes, kHandlerKey, VURIR_THUMBNAIL_CLSID_TEXT);
  RegCloseKey(classes);
  if (error != ERROR_SUCCESS) {
    Unregister(root);
    return FromError(error);
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}

}  // namespace

extern "C" {

VURIR_HOST_ENTRY BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

VURIR_HOST_ENTRY HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!Same(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return vurir_com::factory.QueryInterface(riid, object);
}

VURIR_HOST_ENTRY HRESULT STDAPICALLTYPE DllCanUnloadNow() { return liveObjects == 0 ? S_OK : S_FALSE; }

// regsvr32: for all users, under HKEY_LOCAL_MACHINE.
VURIR_HOST_ENTRY HRESULT STDAPICALLTYPE DllRegisterServer() { return Register(HKEY_LOCAL_MACHINE, false); }
VURIR_HOST_ENTRY HRESULT STDAPICALLTYPE DllUnregisterServer() { return Unregister(HKEY_LOCAL_MACHINE); }

// regsvr32 /n /i:user (and /u /n /i:user): for the current user only, under
// HKEY_CURRENT_USER, which needs no administrator. No argument, or
// "machine", means all users, as DllRegisterServer.
VURIR_HOST_ENTRY HRESULT STDAPICALLTYPE DllInstall(BOOL install, PCWSTR commandLine) {
  bool perUser = false;
  if (commandLine != nullptr && commandLine[0] != L'\0') {
    if (_wcsicmp(commandLine, L"user") == 0) {
      perUser = true;
    } else if (_wcsicmp(commandLine, L"machine") != 0) {
      return E_INVALIDARG;
    }
  }
  const HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  return install ? Register(root, perUser) : Unregister(root);
}

}  // extern "C"
