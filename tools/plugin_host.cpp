/*
 * Loads the image plug-in, calls its exports the way a viewer would, and turns the answers into
 * plain C++ values. Load must find all the entry points before a PluginHost exists, so the methods
 * call them without null checks. For each call on a file, the bytes and name are wrapped in a
 * temporary PluginFile record; nothing is kept in the host between calls, and the methods share
 * just the library and its function table. A bitmap is copied out of the plug-in's global memory
 * block, which the host then frees. ExplainRefusal works from the facts Inspect gathered and makes
 * no plug-in call.
 */
#include "tools/plugin_host.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "plugin/exports.h"
#include "plugin/host_records.h"
#include "vurir/container_layout.h"

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <dlfcn.h>

#include <filesystem>
#endif

namespace vurir_tools {

// Filled once by Load and not changed afterwards. The pointers lead into the library, so they are
// valid only while it stays loaded.
struct PluginHost::Exports {
  OVRA_GetPluginInfoFn getPluginInfo = nullptr;
  OVRA_GetSupportedExtFn getSupportedExt = nullptr;
  OVRA_IsSupportedFn isSupported = nullptr;
  OVRA_GetImageInfoFn getImageInfo = nullptr;
  OVRA_GetImageFn getImage = nullptr;
};

namespace {

constexpr std::size_t kNameCapacity = 260;  // what a Windows viewer keeps of a path

// A PluginFile as a viewer lays it out: the name stored inline after the
// fixed fields, as long as the host makes it.
class HostFileRecord {
 public:
  HostFileRecord(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    record_ = new (storage_) PluginFile{};
    record_->reserved = 0;
    // The bytes are not copied, so the caller's vector must outlive this record.
    record_->data = bytes.data();
    record_->size = static_cast<std::uint32_t>(bytes.size());
    // Keeps one byte for the terminator: a name longer than 259 characters is cut, not refused.
    const std::size_t n = name.size() < kNameCapacity - 1 ? name.size() : kNameCapacity - 1;
    char* nameField = reinterpret_cast<char*>(storage_ + offsetof(PluginFile, name));
    std::memcpy(nameField, name.data(), n);
    nameField[n] = '\0';
  }
  const PluginFile* get() const { return record_; }

 private:
  alignas(PluginFile) unsigned char storage_[offsetof(PluginFile, name) + kNameCapacity] = {};
  PluginFile* record_;
};

// Stops at capacity when there is no terminator, so a field the plug-in filled to its last byte is
// not read past its end.
std::string FieldText(const char* field, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && field[n] != '\0') ++n;
  return std::string(field, n);
}

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
  }
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* OpenLibrary(const std::string& path, std::string* error) {
  // A path without a slash would make dlopen search the system; a host means the file.
  const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes a library with unresolved symbols fail here, where the reason can be reported,
  // and not in the middle of a later call. RTLD_LOCAL keeps its symbols from serving libraries
  // loaded after it.
  void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
  }
  return library;
}
void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }
void CloseLibrary(void* library) { dlclose(library); }
#endif

// Stores the address of one export in *out. A missing name is added to the comma-separated list
// and *out stays null.
template <typename Fn>
bool Resolve(void* library, const char* name, Fn* out, std::string* missing) {
  void* symbol = FindSymbol(library, name);
  if (symbol == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
  }
  // Function pointers and object pointers have one size on both platforms.
  static_assert(sizeof(Fn) == sizeof(void*), "function pointer size");
  // Copies the pointer's bytes because standard C++ does not promise a cast from an object pointer
  // to a function pointer.
  std::memcpy(out, &symbol, sizeof *out);
  return true;
}

}  // namespace

PluginHost::PluginHost(std::string path, void* library, std::unique_ptr<Exports> exports)
    : path_(std::move(path)), library_(library), exports_(std::move(exports)) {}

// Load creates a host only for an open library, so library_ is not null here.
PluginHost::~PluginHost() { CloseLibrary(library_); }

std::unique_ptr<PluginHost> PluginHost::Load(const std::string& path, std::string* error) {
  void* library = OpenLibrary(path, error);
  if (library == nullptr) return nullptr;
  auto exports = std::make_unique<Exports>();
  std::string missing;
  bool ok = Resolve(library, "OVRA_GetPluginInfo", &exports->getPluginInfo, &missing);
  // Resolve stands left of && so that it runs even after a failure; the message then names every
  // missing export, not just the first.
  ok = Resolve(library, "OVRA_GetSupportedExt", &exports->getSupportedExt, &missing) && ok;
  ok = Resolve(library, "OVRA_IsSupported", &exports->isSupported, &missing) && ok;
  ok = Resolve(library, "OVRA_GetImageInfo", &exports->getImageInfo, &missing) && ok;
  ok = Resolve(library, "OVRA_GetImage", &exports->getImage, &missing) && ok;
  if (!ok) {
    *error = path + " is not an image plug-in: it does not export " + missing;
    // No PluginHost owns the library yet, so its destructor cannot do this.
    CloseLibrary(library);
    return nullptr;
  }
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<PluginHost>(new PluginHost(path, library, std::move(exports)));
}

PluginIdentity PluginHost::Identity() const {
  PluginIdentity identity;
  PluginInfo info;
  // Zeroed first, so whatever the plug-in leaves unset reads as empty text or a count of 0.
  std::memset(&info, 0, sizeof info);
  exports_->getPluginInfo(&info);
  identity.name = FieldText(info.pluginName, sizeof info.pluginName);
  identity.author = FieldText(info.author, sizeof info.author);
  identity.version = FieldText(info.version, sizeof info.version);

  // Every row of the image type's table, each a ';'-separated pattern list;
  // asking for the lengths first, as a host with its own buffers would.
  for (std::int32_t index = 0; index < info.type2ExtCount; ++index) {
    std::int32_t descriptionLength = 0, patternLength = 0;
    // Null buffers ask for the lengths alone. A negative length or one above 65536 ends the
    // listing before anything is allocated from it; rows already gathered are kept.
    if (exports_->getSupportedExt(kPluginTypeImage, index, nullptr, &descriptionLength, nullptr,
                                  &patternLength) != 0 ||
        descriptionLength < 0 || patternLength < 0 || descriptionLength > 65536 ||
        patternLength > 65536) {
      break;
    }
    std::vector<char> description(static_cast<std::size_t>(descriptionLength) + 1, '\0');
    std::vector<char> patterns(static_cast<std::size_t>(patternLength) + 1, '\0');
    // The second call passes the buffer capacities, which include the extra byte for a terminator.
    descriptionLength += 1;
    patternLength += 1;
    if (exports_->getSupportedExt(kPluginTypeImage, index, description.data(), &descriptionLength,
                                  patterns.data(), &patternLength) != 0) {
      break;
    }
    // The first description that is not empty stands for the whole plug-in; later rows add only
    // patterns.
    if (identity.description.empty()) {
      identity.description = FieldText(description.data(), description.size());
    }
    const std::string list = FieldText(patterns.data(), patterns.size());
    std::size_t start = 0;
    // "*.a;*.b" is cut at 3 into "*.a", then start is 4 and the rest is "*.b". A trailing ';'
    // leaves an empty piece, which is dropped; start may equal the size for that case.
    while (start <= list.size()) {
      const std::size_t end = list.find(';', start);
      const std::string one = list.substr(start, end == std::string::npos ? end : end - start);
      if (!one.empty()) identity.patterns.push_back(one);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return identity;
}

TextureFacts PluginHost::Inspect(const std::vector<std::uint8_t>& bytes,
                                 const std::string& name) const {
  TextureFacts facts;
  const HostFileRecord file(bytes, name);
  std::int32_t kind = 0;
  // kind starts at 0, so a plug-in that writes nothing counts as not supporting the file, and the
  // default facts are returned.
  exports_->isSupported(file.get(), kPluginTypeImage, &kind);
  if (kind == 0) return facts;

  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  exports_->getImageInfo(file.get(), &info);
  facts.kind = kind;
  facts.bigEndian = kind == 3 || kind == 4;
  facts.width = info.width;
  facts.height = info.height;
  facts.tagOffset = info.dataOffset;
  // The tag as text, as far as it lies in the file: "DXT1".."DXT5" or "RGBA8".
  const std::size_t tagLength = (kind == 2 || kind == 4) ? 5 : 4;
  // The offset comes from the plug-in, so each byte is checked against the file's size; a tag cut
  // off by the end gives a shorter text. Unprintable bytes become '?', which keeps the text fit
  // for messages.
  for (std::size_t i = 0; i < tagLength && std::size_t{info.dataOffset} + i < bytes.size(); ++i) {
    const auto c = static_cast<char>(bytes[info.dataOffset + i]);
    facts.encoding += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return facts;
}

bool PluginHost::GetBitmap(const std::vector<std::uint8_t>& bytes, const std::string& name,
                           std::vector<std::uint8_t>* bitmap, std::string* error,
                           std::int32_t* code) const {
  const HostFileRecord file(bytes, name);
  HGLOBAL handle = nullptr;
  std::int32_t size = 0;
  *code = exports_->getImage(file.get(), &handle, &size, 0);
  // On a refusal the handle is not looked at; the result code is already in *code for the caller
  // to explain.
  if (*code != 0) {
    *error = "the plug-in refused the image (result " + std::to_string(*code) + ")";
    return false;
  }
  if (handle == nullptr) {
    *error = "the plug-in reported success but returned no memory block";
    return false;
  }
  // The block is ours now: unlocked, at least as large as the image it holds.
  const UINT flags = GlobalFlags(handle);
  // The block may be larger than requested, so it is only a lower bound check; the bitmap's length
  // is what the plug-in reported.
  const SIZE_T blockSize = GlobalSize(handle);
  bool ok = false;
  if (flags == GMEM_INVALID_HANDLE) {
    *error = "the plug-in returned an invalid memory handle";
  } else if ((flags & GMEM_LOCKCOUNT) != 0) {
    *error = "the plug-in returned its memory block still locked";
  } else if (size <= 0 || blockSize < static_cast<SIZE_T>(size)) {
    *error = "the plug-in returned a " + std::to_string(blockSize) + "-byte block for a " +
             std::to_string(size) + "-byte bitmap";
  } else if (const void* p = GlobalLock(handle); p == nullptr) {
    *error = "the plug-in's memory block cannot be locked";
  } else {
    const auto* first = static_cast<const std::uint8_t*>(p);
    // Copied while the lock is held, since the pointer is good only until the unlock.
    bitmap->assign(first, first + size);
    GlobalUnlock(handle);
    ok = true;
  }
  // Reached by the accepted block and the rejected ones alike, so a bad answer does not leak
  // memory.
  GlobalFree(handle);
  return ok;
}

std::string DefaultPluginPath(const char* argv0) {
#if defined(_WIN32)
  (void)argv0;
  char module[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  // A result of MAX_PATH means the path was cut off, so it is discarded and the bare file name is
  // used.
  std::string dir = (n > 0 && n < MAX_PATH) ? std::string(module, n) : std::string();
  const std::size_t slash = dir.find_last_of("\\/");
  return slash == std::string::npos ? "vurir.dll" : dir.substr(0, slash + 1) + "vurir.dll";
#else
  std::error_code ec;
  // The link names the running program even when argv[0] has no directory, as after a PATH search;
  // argv[0] is the fallback. /opt/bin/tool gives /opt/bin/vurir.so.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string dir = ec ? std::string(argv0) : self.string();
  const std::size_t slash = dir.find_last_of('/');
  return slash == std::string::npos ? "./vurir.so" : dir.substr(0, slash + 1) + "vurir.so";
#endif
}

// Tries the causes in order: missing pixel data, then a bitmap too large, then the bare result
// code. A texture that is both truncated and too large is therefore reported as truncated.
std::string ExplainRefusal(const TextureFacts& facts, std::uint64_t fileSize, std::int32_t code) {
  const std::uint64_t pixels = std::uint64_t{facts.width} * facts.height;
  std::uint64_t start = facts.tagOffset;
  std::uint64_t need = 0;
  if (facts.encoding == "RGBA8") {
    start += vurir::kTagToRgba8Data;
    need = 4 * pixels;
  } else {
    start += vurir::kTagToDxtData;
    // Partial blocks count as whole ones: 5x5 pixels take 2 x 2 blocks, 32 bytes as DXT1 and 64 as
    // DXT3 or DXT5.
    const std::uint64_t blocks =
        ((std::uint64_t{facts.width} + 3) / 4) * ((std::uint64_t{facts.height} + 3) / 4);
    need = blocks * (facts.encoding == "DXT1" ? 8 : 16);
  }
  const std::string size = std::to_string(facts.width) + "x" + std::to_string(facts.height);
  if (pixels != 0 && start + need > fileSize) {
    // A file that ends before the pixel data holds 0 bytes of it; the plain subtraction would wrap
    // to a huge number.
    const std::uint64_t have = fileSize > start ? fileSize - start : 0;
    return "truncated texture: " + size + " " + facts.encoding + " needs " +
           std::to_string(need) + " bytes of pixel data, the file holds " + std::to_string(have);
  }
  // 54 bytes are the BMP headers, and the total must fit a signed 32-bit size. 23170x23170 still
  // fits, 23171x23171 does not.
  if (4 * pixels + 54 > 0x7FFFFFFFu) {
    return "texture too large: " + size + " does not fit a 32-bit bitmap";
  }
  return "the plug-in could not make the bitmap (result " + std::to_string(code) +
         ", out of memory?)";
}

}  // namespace vurir_tools
