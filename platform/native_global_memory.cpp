// Native stand-in for the Windows global memory functions. Each block is one
// allocation of a small header followed by exactly the bytes asked for (no
// rounding up), so a sanitizer sees a one-byte overrun of the block. Handles
// point into the header, never at the bytes, and carry a real lock count.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/native_seams.h"
#include "platform/windows_api.h"

namespace {

struct alignas(64) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  std::size_t bytes;
  UINT flags;
  unsigned lockCount;
};
static_assert(sizeof(BlockHeader) == 64, "keeps the block bytes 64-byte aligned");

constexpr std::uintptr_t kHandleBias = 4;  // a handle is never the block's address

struct State {
  std::mutex mutex;
  BlockHeader* live = nullptr;
  std::size_t liveBlocks = 0;
  std::size_t outstandingLocks = 0;
  std::uint64_t allocations = 0;
  int failNext = 0;
  bool logging = false;
  std::vector<native_platform::CallRecord> log;
};

State& GetState() {
  static State* state = new State;  // never destroyed: hosts may free blocks during exit
  return *state;
}

HGLOBAL ToHandle(BlockHeader* header) {
  return reinterpret_cast<HGLOBAL>(reinterpret_cast<std::uintptr_t>(header) + kHandleBias);
}

// Only handles of live blocks are resolved; anything else is refused without
// being dereferenced.
BlockHeader* Find(State& s, HGLOBAL handle) {
  for (BlockHeader* h = s.live; h != nullptr; h = h->next) {
    if (ToHandle(h) == handle) return h;
  }
  return nullptr;
}

unsigned char* BytesOf(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header + 1); }

void Log(State& s, native_platform::Call call, HGLOBAL handle, std::size_t bytes = 0,
         UINT flags = 0) {
  if (s.logging) s.log.push_back({call, handle, bytes, flags});
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  State& s = GetState();
  bool fail = false;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    fail = s.failNext > 0;
    if (fail) --s.failNext;
  }
  // Allocated and zeroed outside the lock: hosts that decode on several
  // threads would otherwise wait in turn while each block is cleared.
  BlockHeader* header = nullptr;
  if (!fail && bytes <= SIZE_MAX - sizeof(BlockHeader)) {
    // malloc gives only 16-byte alignment; the header's type asks for 64.
    void* raw = nullptr;
    if (posix_memalign(&raw, alignof(BlockHeader), sizeof(BlockHeader) + bytes) == 0) {
      if (flags & GMEM_ZEROINIT) std::memset(raw, 0, sizeof(BlockHeader) + bytes);
      header = static_cast<BlockHeader*>(raw);
    }
  }
  std::lock_guard<std::mutex> guard(s.mutex);
  if (header == nullptr) {
    Log(s, native_platform::Call::kAlloc, nullptr, bytes, flags);
    return nullptr;
  }
  header->prev = nullptr;
  header->next = s.live;
  header->bytes = bytes;
  header->flags = flags;
  header->lockCount = 0;
  if (s.live != nullptr) s.live->prev = header;
  s.live = header;
  ++s.liveBlocks;
  ++s.allocations;
  HGLOBAL handle = ToHandle(header);
  Log(s, native_platform::Call::kAlloc, handle, bytes, flags);
  return handle;
}

LPVOID GlobalLock(HGLOBAL handle) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  Log(s, native_platform::Call::kLock, handle);
  BlockHeader* header = Find(s, handle);
  // Like Windows, a zero-byte (discarded) block has no address.
  if (header == nullptr || header->bytes == 0) return nullptr;
  if (header->lockCount < GMEM_LOCKCOUNT) {
    ++header->lockCount;
    ++s.outstandingLocks;
  }
  return BytesOf(header);
}

BOOL GlobalUnlock(HGLOBAL handle) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  Log(s, native_platform::Call::kUnlock, handle);
  BlockHeader* header = Find(s, handle);
  if (header == nullptr || header->lockCount == 0) return FALSE;
  --header->lockCount;
  --s.outstandingLocks;
  return header->lockCount != 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  State& s = GetState();
  BlockHeader* header = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    Log(s, native_platform::Call::kFree, handle);
    header = Find(s, handle);
    if (header == nullptr) return handle;  // failure, as Windows reports it
    if (header->prev != nullptr) header->prev->next = header->next;
    else s.live = header->next;
    if (header->next != nullptr) header->next->prev = header->prev;
    s.outstandingLocks -= header->lockCount;
    --s.liveBlocks;
  }
  std::free(header);  // unlinked: no other call can reach it now
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL handle) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  BlockHeader* header = Find(s, handle);
  return header == nullptr ? 0 : header->bytes;
}

UINT GlobalFlags(HGLOBAL handle) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  BlockHeader* header = Find(s, handle);
  return header == nullptr ? GMEM_INVALID_HANDLE : (header->lockCount & GMEM_LOCKCOUNT);
}

}  // extern "C"

namespace native_platform {

void FailNextAllocations(int count) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.failNext = count;
}

void StartCallLog() {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.log.clear();
  s.logging = true;
}

void StopCallLog() {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.logging = false;
}

std::vector<CallRecord> CallLog() {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.log;
}

std::size_t LiveBlocks() {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.liveBlocks;
}

std::size_t OutstandingLocks() {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.outstandingLocks;
}

std::uint64_t AllocationCount() {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.allocations;
}

}  // namespace native_platform
