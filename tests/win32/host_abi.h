// How a real viewer's process calls the plug-in, for every Windows test host.
//
// Our own test programs are built by the same GCC as the DLL and keep ESP
// 16-byte aligned at every call, which hides any code in the DLL that assumes
// it. A viewer built by MSVC or a Pascal-family compiler promises only the
// 4 bytes of the 32-bit Windows ABI, and commonly runs with x87 and SSE
// floating-point exceptions unmasked. So every call into the DLL here goes
// through an assembly thunk that:
//   - puts ESP at a chosen offset mod 16 at the `call`, rotating 0, 4, 8, 12
//     from call to call unless a test pins one;
//   - loads the x87 control word 0x1332 and MXCSR 0x1900 for the call and
//     records what the callee left, so a test can require both unchanged;
//   - checks the callee kept EBX, ESI, EDI and EBP, removed exactly its
//     arguments (stdcall) and left the direction flag clear;
//   - optionally paints the stack below the call and measures how deep the
//     callee wrote.
// LoadLibrary and FreeLibrary go through it too: static initialisation and
// DllMain run inside them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "plugin/exports.h"

namespace host_abi {

constexpr std::uint16_t kHostX87ControlWord = 0x1332;  // invalid, zero-divide, overflow unmasked
constexpr std::uint32_t kHostMxcsr = 0x1900;           // the same three unmasked for SSE

// Which export a call went to, for the per-export stack figures.
enum class Entry { kGetPluginInfo, kGetSupportedExt, kIsSupported, kGetImageInfo, kGetImage,
                   kLoadLibrary, kFreeLibrary, kOther, kCount };
const char* EntryName(Entry entry);

// Calls `fn` (__stdcall, every argument one 32-bit word) the way a foreign
// host does. Any broken promise of the callee is printed and aborts the
// program, as it would end a real viewer.
std::uint32_t Call(Entry entry, const void* fn, std::initializer_list<std::uint32_t> args);

// Pins ESP mod 16 at the call (0, 4, 8 or 12) for the scope's lifetime.
class PinnedOffset {
 public:
  explicit PinnedOffset(std::uint32_t offset);
  ~PinnedOffset();
  PinnedOffset(const PinnedOffset&) = delete;
  PinnedOffset& operator=(const PinnedOffset&) = delete;

 private:
  int saved_;
};

// Calls made at each offset so far, for a test to show all four were used.
std::uint64_t CallsAtOffset(std::uint32_t offset);

// Stack painting: while on, each call first fills this many bytes below its
// ESP with a pattern and afterwards records the deepest byte the callee wrote.
void SetStackPaint(std::uint32_t bytes);
std::uint32_t DeepestStackUse(Entry entry);  // bytes below ESP at the call, max over calls

// Runs `work` on a new thread whose stack reserve is `reserve` bytes
// (STACK_SIZE_PARAM_IS_A_RESERVATION), as a host's worker thread might.
void OnThreadWithStack(std::size_t reserve, const std::function<void()>& work);

// The five exports of a loaded vurir.dll, as plain function pointers that
// route each call through the thunk (so they drop into existing hosts).
struct Plugin {
  HMODULE module = nullptr;
  OVRA_GetPluginInfoFn getPluginInfo = nullptr;
  OVRA_GetSupportedExtFn getSupportedExt = nullptr;
  OVRA_IsSupportedFn isSupported = nullptr;
  OVRA_GetImageInfoFn getImageInfo = nullptr;
  OVRA_GetImageFn getImage = nullptr;
};

enum class Placement {
  kPreferred,  // wherever the loader puts it (its preferred base when free)
  kRelocated,  // the preferred base reserved first, so the loader must relocate
};

// LoadLibrary through the thunk and every export resolved. Returns false and
// says why on stderr if the library or an export is missing. One plug-in is
// loaded at a time.
bool Load(const std::wstring& path, Placement placement, Plugin* plugin);
bool Load(const std::string& path, Placement placement, Plugin* plugin);
// A path from the command line (the ANSI code page) as the wide path Load takes.
std::wstring Widen(const std::string& path);
// FreeLibrary through the thunk; releases a reservation Load made.
bool Unload(Plugin* plugin);

// The preferred base and size of a PE image on disk (0 if unreadable).
struct ImageRange {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
};
ImageRange PreferredRange(const std::wstring& path);

}  // namespace host_abi
