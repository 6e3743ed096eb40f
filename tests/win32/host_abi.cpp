/*
 * Calls a plug-in's exports with the stack, registers and floating-point state of a 32-bit x86
 * host, and aborts when a callee breaks the calling convention. Load stores the export addresses
 * and hands out trampolines; each one turns its arguments into 32-bit words for Call, which picks
 * a stack offset, fills a ThunkFrame, runs the assembly thunk and checks what it recorded.
 * LoadLibraryW and FreeLibrary take the same route. Module, targets and reservation are single
 * globals, so one plug-in is loaded at a time and Unload must precede the next Load. Counters and
 * settings are atomic because worker threads call too.
 */
#include "tests/win32/host_abi.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#if !defined(__i386__)
#error "The host ABI thunk is written for 32-bit x86"
#endif

namespace host_abi {
namespace {

// What one call asks for and what it found; the thunk reaches the fields by
// offset, so their places are pinned.
struct ThunkFrame {
  const void* fn;
  const std::uint32_t* args;
  std::uint32_t count;
  std::uint32_t espMod16;
  // Must be a multiple of 4: the thunk paints one word at a time and stops only when the count
  // reaches exactly zero.
  std::uint32_t paintBytes;
  std::uint16_t x87In;
  // Both state registers are read right after the callee returns, before the thunk puts the test
  // program's own values back.
  std::uint16_t x87Out;
  std::uint32_t mxcsrIn;
  std::uint32_t mxcsrOut;
  std::uint32_t result;
  // The stack pointer just before the call instruction, at the first argument; the return address
  // goes below it.
  std::uint32_t espAtCall;
  // How far the stack pointer moved across the call. A stdcall callee with three arguments gives
  // 12, and one that leaves its arguments in place gives 0.
  std::uint32_t popped;
  // 1 only if EBX, ESI and EDI still hold their sentinels and the direction flag is clear,
  // otherwise 0.
  std::uint32_t registersKept;
  // Distance from espAtCall down to the lowest painted word that changed. It includes the return
  // address and cannot exceed paintBytes.
  std::uint32_t stackUsed;
};
// The assembly uses these numbers literally, so a field that moves needs its new offset in the
// thunk as well as here.
static_assert(offsetof(ThunkFrame, fn) == 0, "thunk frame");
static_assert(offsetof(ThunkFrame, args) == 4, "thunk frame");
static_assert(offsetof(ThunkFrame, count) == 8, "thunk frame");
static_assert(offsetof(ThunkFrame, espMod16) == 12, "thunk frame");
static_assert(offsetof(ThunkFrame, paintBytes) == 16, "thunk frame");
static_assert(offsetof(ThunkFrame, x87In) == 20, "thunk frame");
static_assert(offsetof(ThunkFrame, x87Out) == 22, "thunk frame");
static_assert(offsetof(ThunkFrame, mxcsrIn) == 24, "thunk frame");
static_assert(offsetof(ThunkFrame, mxcsrOut) == 28, "thunk frame");
static_assert(offsetof(ThunkFrame, result) == 32, "thunk frame");
static_assert(offsetof(ThunkFrame, espAtCall) == 36, "thunk frame");
static_assert(offsetof(ThunkFrame, popped) == 40, "thunk frame");
static_assert(offsetof(ThunkFrame, registersKept) == 44, "thunk frame");
static_assert(offsetof(ThunkFrame, stackUsed) == 48, "thunk frame");
static_assert(sizeof(ThunkFrame) == 52, "thunk frame");

}  // namespace
}  // namespace host_abi

// Rounding down to 16 and then adding espMod16 fixes the offset: for 4, the arguments start at 4
// mod 16. The extra 32 bytes keep them clear of the saved registers even after 12 is added.
// Painting comes before the arguments are copied and moves downward word by word, so stack guard
// pages are met in order. Argument 0 lands at ESP. Afterwards the frame is found again through
// EBP, so the callee must preserve that register. The paint is scanned upward from its lowest word
// to the first changed one.
extern "C" void __cdecl vurir_host_abi_thunk(host_abi::ThunkFrame* frame);

// The thunk. Callee-saved registers of our own are pushed, then ESP is moved
// well below them to the requested offset mod 16 with the arguments copied
// there, and restored from EBP afterwards whatever the callee did to it.
// EBX, ESI and EDI carry sentinels across the call.
asm(R"(
    .text
    .globl _vurir_host_abi_thunk
    .def _vurir_host_abi_thunk; .scl 2; .type 32; .endef
_vurir_host_abi_thunk:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl  $8, %esp
    fnstcw  -16(%ebp)
    stmxcsr -20(%ebp)
    movl  8(%ebp), %edx
    movl  8(%edx), %ecx
    shll  $2, %ecx
    movl  %esp, %edi
    subl  %ecx, %edi
    subl  $32, %edi
    andl  $-16, %edi
    addl  12(%edx), %edi
    movl  %edi, 36(%edx)
    movl  16(%edx), %ecx
    movl  %edi, %eax
1:  testl %ecx, %ecx
    jz    2f
    subl  $4, %eax
    movl  $0x5A17C0DE, (%eax)
    subl  $4, %ecx
    jmp   1b
2:  movl  8(%edx), %ecx
    movl  4(%edx), %esi
    xorl  %eax, %eax
3:  cmpl  %ecx, %eax
    jae   4f
    movl  (%esi,%eax,4), %ebx
    movl  %ebx, (%edi,%eax,4)
    incl  %eax
    jmp   3b
4:  movl  (%edx), %eax
    movl  %edi, %esp
    fnclex
    fldcw   20(%edx)
    ldmxcsr 24(%edx)
    movl  $0x1B0B1E55, %ebx
    movl  $0x51DE5AFE, %esi
    movl  $0x0DDBA115, %edi
    call  *%eax
    movl  8(%ebp), %edx
    movl  %eax, 32(%edx)
    fnstcw  22(%edx)
    stmxcsr 28(%edx)
    fnclex
    fldcw   -16(%ebp)
    ldmxcsr -20(%ebp)
    movl  %esp, %ecx
    subl  36(%edx), %ecx
    movl  %ecx, 40(%edx)
    xorl  %ecx, %ecx
    cmpl  $0x1B0B1E55, %ebx
    jne   5f
    cmpl  $0x51DE5AFE, %esi
    jne   5f
    cmpl  $0x0DDBA115, %edi
    jne   5f
    pushfl
    popl  %eax
    testl $0x400, %eax
    jnz   5f
    movl  $1, %ecx
5:  movl  %ecx, 44(%edx)
    movl  36(%edx), %edi
    movl  %edi, %eax
    subl  16(%edx), %eax
6:  cmpl  %edi, %eax
    jae   7f
    cmpl  $0x5A17C0DE, (%eax)
    jne   7f
    addl  $4, %eax
    jmp   6b
7:  movl  %edi, %ecx
    subl  %eax, %ecx
    movl  %ecx, 48(%edx)
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

namespace host_abi {
namespace {

constexpr int kEntries = static_cast<int>(Entry::kCount);

std::atomic<std::uint32_t> gNextCall{0};
// -1 lets the offset rotate; otherwise it is the fixed offset 0, 4, 8 or 12.
std::atomic<int> gPinned{-1};
std::atomic<std::uint64_t> gCallsAtOffset[4];
std::atomic<std::uint32_t> gPaintBytes{0};
std::atomic<std::uint32_t> gDeepest[kEntries];

// The real exports of the loaded plug-in, behind the trampolines below.
const void* gTarget[kEntries];
HMODULE gModule = nullptr;
// Holds the preferred address range while a relocated DLL is loaded; null in the ordinary case.
void* gReservation = nullptr;

// Ends the program and does not count a failure, because after a broken call the registers and
// stack of the caller can no longer be relied on.
[[noreturn]] void Broken(Entry entry, const char* what, const ThunkFrame& frame) {
  std::fprintf(stderr,
               "host ABI: %s with ESP at %u mod 16: %s (x87 control word 0x%04x -> 0x%04x, "
               "MXCSR 0x%04x -> 0x%04x, %u argument bytes, %u removed)\n",
               EntryName(entry), frame.espMod16, what, frame.x87In, frame.x87Out, frame.mxcsrIn,
               frame.mxcsrOut, 4 * frame.count, frame.popped);
  std::fflush(stderr);
  std::abort();
}

// The overloads let a trampoline list pointers and integers side by side. A pointer fits in 32
// bits because the check at the top admits only x86 builds.
std::uint32_t Word(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
std::uint32_t Word(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t Word(std::uint32_t v) { return v; }

// The trampolines have the exports' own signatures, so tests call them like the real functions.
// The index into gTarget must match the order of names in Load.
std::int32_t WINAPI GetPluginInfoVia(PluginInfo* info) {
  return static_cast<std::int32_t>(Call(Entry::kGetPluginInfo, gTarget[0], {Word(info)}));
}
std::int32_t WINAPI GetSupportedExtVia(std::int32_t type, std::int32_t index, char* desc,
                                       std::int32_t* descLength, char* pat, std::int32_t* patLength) {
  return static_cast<std::int32_t>(
      Call(Entry::kGetSupportedExt, gTarget[1],
           {Word(type), Word(index), Word(desc), Word(descLength), Word(pat), Word(patLength)}));
}
std::int32_t WINAPI IsSupportedVia(const PluginFile* file, std::int32_t type, std::int32_t* kind) {
  return static_cast<std::int32_t>(
      Call(Entry::kIsSupported, gTarget[2], {Word(file), Word(type), Word(kind)}));
}
std::int32_t WINAPI GetImageInfoVia(const PluginFile* file, ImageInfo* info) {
  return static_cast<std::int32_t>(Call(Entry::kGetImageInfo, gTarget[3], {Word(file), Word(info)}));
}
std::int32_t WINAPI GetImageVia(const PluginFile* file, HGLOBAL* bitmap, std::int32_t* size,
                                std::uint32_t extra) {
  return static_cast<std::int32_t>(
      Call(Entry::kGetImage, gTarget[4], {Word(file), Word(bitmap), Word(size), Word(extra)}));
}

const void* Address(FARPROC p) { return reinterpret_cast<const void*>(p); }

}  // namespace

const char* EntryName(Entry entry) {
  // Indexed by the value of Entry, so the two orders must stay the same.
  static const char* const kNames[kEntries] = {"OVRA_GetPluginInfo", "OVRA_GetSupportedExt",
                                               "OVRA_IsSupported",   "OVRA_GetImageInfo",
                                               "OVRA_GetImage",      "LoadLibrary",
                                               "FreeLibrary",        "another function"};
  const int i = static_cast<int>(entry);
  return i >= 0 && i < kEntries ? kNames[i] : "?";
}

std::uint32_t Call(Entry entry, const void* fn, std::initializer_list<std::uint32_t> args) {
  const int pinned = gPinned.load();
  // 0, 4, 8, 12, then shifted by one every four calls: a host that makes the
  // same number of calls per file would otherwise meet each export at the
  // same one or two offsets every time.
  const std::uint32_t n = gNextCall.fetch_add(1);
  // Calls 0 to 3 get 0, 4, 8, 12 and calls 4 to 7 get 4, 8, 12, 0. A pinned offset takes
  // precedence, though the counter still advances.
  const std::uint32_t offset = pinned >= 0 ? static_cast<std::uint32_t>(pinned) : 4 * ((n + n / 4) % 4);
  gCallsAtOffset[offset / 4].fetch_add(1);

  ThunkFrame frame{};
  frame.fn = fn;
  // Points into the caller's initializer list, which lives until Call returns.
  frame.args = args.begin();
  frame.count = static_cast<std::uint32_t>(args.size());
  frame.espMod16 = offset;
  frame.paintBytes = gPaintBytes.load();
  frame.x87In = kHostX87ControlWord;
  frame.mxcsrIn = kHostMxcsr;
  vurir_host_abi_thunk(&frame);

  // The thunk's own result is checked first, so its error is not blamed on the callee.
  if (frame.espAtCall % 16 != offset) Broken(entry, "the thunk missed its offset", frame);
  if (frame.registersKept != 1) Broken(entry, "EBX, ESI, EDI or the direction flag not preserved", frame);
  if (frame.popped != 4 * frame.count) Broken(entry, "the callee did not remove exactly its arguments", frame);
  // Bits 6, 7 and 13 to 15 are reserved: processors read bit 6 back as 1.
  constexpr std::uint16_t kX87Defined = 0x1F3F;
  if ((frame.x87Out & kX87Defined) != (kHostX87ControlWord & kX87Defined)) {
    Broken(entry, "x87 control word changed", frame);
  }
  // The status flags (low six bits) may pick up a masked exception; the
  // masks, rounding and flush modes must stay the host's.
  if ((frame.mxcsrOut & ~0x3Fu) != kHostMxcsr) Broken(entry, "MXCSR control bits changed", frame);
  if (frame.paintBytes != 0) {
    std::atomic<std::uint32_t>& deepest = gDeepest[static_cast<int>(entry)];
    std::uint32_t seen = deepest.load();
    // Keeps the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // this value is stored or a value at least as large is already there.
    while (frame.stackUsed > seen && !deepest.compare_exchange_weak(seen, frame.stackUsed)) {
    }
  }
  return frame.result;
}

// Remembers the former setting, so nested objects restore each other's. The pin applies to calls
// from all threads, not just the current one.
PinnedOffset::PinnedOffset(std::uint32_t offset) : saved_(gPinned.exchange(static_cast<int>(offset))) {}
PinnedOffset::~PinnedOffset() { gPinned.store(saved_); }

std::uint64_t CallsAtOffset(std::uint32_t offset) { return gCallsAtOffset[(offset / 4) % 4].load(); }

// Rounds down to whole words, as the thunk requires: 10 becomes 8.
void SetStackPaint(std::uint32_t bytes) { gPaintBytes.store(bytes & ~3u); }
std::uint32_t DeepestStackUse(Entry entry) { return gDeepest[static_cast<int>(entry)].load(); }

// Blocks until the work is done, so the work may use the caller's locals. The flag makes the size
// the stack's reserve; without it CreateThread would take it as the amount to commit.
void OnThreadWithStack(std::size_t reserve, const std::function<void()>& work) {
  struct Start {
    static DWORD WINAPI Run(LPVOID p) {
      (*static_cast<const std::function<void()>*>(p))();
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, reserve, &Start::Run, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    std::fprintf(stderr, "host ABI: CreateThread failed: error %lu\n", GetLastError());
    std::abort();
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Reads the base and size from the first 4096 bytes of the file without loading it. Each failure
// returns the range as it was default-constructed.
ImageRange PreferredRange(const std::wstring& path) {
  ImageRange range;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return range;
  std::vector<std::uint8_t> head(4096);
  DWORD got = 0;
  const BOOL ok = ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
  CloseHandle(file);
  if (!ok || got < sizeof(IMAGE_DOS_HEADER)) return range;
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, head.data(), sizeof dos);
  const auto at = static_cast<std::uint32_t>(dos.e_lfanew);
  // at > got is tested first so that the subtraction cannot wrap. A negative e_lfanew becomes a
  // huge unsigned value and is rejected here too.
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || at > got || got - at < sizeof(IMAGE_NT_HEADERS32)) return range;
  IMAGE_NT_HEADERS32 nt;
  std::memcpy(&nt, head.data() + at, sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return range;
  range.base = nt.OptionalHeader.ImageBase;
  range.size = nt.OptionalHeader.SizeOfImage;
  return range;
}

bool Load(const std::wstring& path, Placement placement, Plugin* plugin) {
  *plugin = Plugin{};
  // The range has to be reserved before the load, so that the loader finds the preferred base
  // taken and must move the DLL.
  if (placement == Placement::kRelocated) {
    const ImageRange range = PreferredRange(path);
    gReservation = range.base == 0 ? nullptr
                                   : VirtualAlloc(reinterpret_cast<void*>(static_cast<std::uintptr_t>(range.base)),
                                                  range.size, MEM_RESERVE, PAGE_NOACCESS);
    if (gReservation == nullptr) {
      std::fprintf(stderr, "host ABI: cannot reserve the preferred base 0x%08x: error %lu\n", range.base,
                   GetLastError());
      return false;
    }
  }
  // Fetched as an address so that it can go through Call; the DLL's entry point then also runs
  // with the chosen stack offset and the host's control words.
  const void* loadLibraryW = Address(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryW"));
  gModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(Call(Entry::kLoadLibrary, loadLibraryW, {Word(path.c_str())})));
  if (gModule == nullptr) {
    std::fprintf(stderr, "host ABI: LoadLibrary failed: error %lu\n", GetLastError());
    return false;
  }
  // Confirms that the reservation had its effect, since the relocated case would otherwise test
  // nothing new.
  if (placement == Placement::kRelocated &&
      reinterpret_cast<std::uintptr_t>(gModule) == reinterpret_cast<std::uintptr_t>(gReservation)) {
    std::fprintf(stderr, "host ABI: the DLL was not relocated\n");
    return false;
  }
  const char* const names[] = {"OVRA_GetPluginInfo", "OVRA_GetSupportedExt", "OVRA_IsSupported",
                               "OVRA_GetImageInfo", "OVRA_GetImage"};
  for (int i = 0; i < 5; ++i) {
    gTarget[i] = Address(GetProcAddress(gModule, names[i]));
    if (gTarget[i] == nullptr) {
      std::fprintf(stderr, "host ABI: %s is not exported\n", names[i]);
      return false;
    }
  }
  // The plug-in record is filled only after all five exports are found; on an earlier return it
  // stays empty.
  plugin->module = gModule;
  plugin->getPluginInfo = &GetPluginInfoVia;
  plugin->getSupportedExt = &GetSupportedExtVia;
  plugin->isSupported = &IsSupportedVia;
  plugin->getImageInfo = &GetImageInfoVia;
  plugin->getImage = &GetImageVia;
  return true;
}

std::wstring Widen(const std::string& path) {
  // With -1 as the length the count includes the terminator, which the resize below drops: "a.dll"
  // gives 6, then 5 characters. If the conversion fails, the result is an empty string.
  const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], n);
  wide.resize(wide.size() - 1);
  return wide;
}

bool Load(const std::string& path, Placement placement, Plugin* plugin) {
  return Load(Widen(path), placement, plugin);
}

bool Unload(Plugin* plugin) {
  const void* freeLibrary = Address(GetProcAddress(GetModuleHandleA("kernel32.dll"), "FreeLibrary"));
  const bool freed = plugin->module != nullptr &&
                     Call(Entry::kFreeLibrary, freeLibrary, {Word(plugin->module)}) != 0;
  // The state is cleared even when FreeLibrary fails or nothing was loaded, so the trampolines
  // keep no address from an earlier load.
  for (const void*& t : gTarget) t = nullptr;
  gModule = nullptr;
  if (gReservation != nullptr) {
    VirtualFree(gReservation, 0, MEM_RELEASE);
    gReservation = nullptr;
  }
  *plugin = Plugin{};
  return freed;
}

}  // namespace host_abi
