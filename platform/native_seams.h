// Test seams of the native global memory layer: an allocation that fails on
// demand, a log of the calls made, and counts of live blocks and locks, so
// tests and fuzz harnesses can check call sequences and leaks exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/windows_api.h"

namespace native_platform {

enum class Call { kAlloc, kLock, kUnlock, kFree };

struct CallRecord {
  Call call;
  HGLOBAL handle;     // argument, or for kAlloc the handle returned (null on failure)
  std::size_t bytes;  // kAlloc only
  UINT flags;         // kAlloc only
  bool operator==(const CallRecord& other) const {
    return call == other.call && handle == other.handle && bytes == other.bytes &&
           flags == other.flags;
  }
};

// The next `count` GlobalAlloc calls fail (return null).
VURIR_WINAPI_EXPORT void FailNextAllocations(int count);
inline void FailNextAllocation() { FailNextAllocations(1); }

// Starts (and clears) or stops recording GlobalAlloc/Lock/Unlock/Free calls.
VURIR_WINAPI_EXPORT void StartCallLog();
VURIR_WINAPI_EXPORT void StopCallLog();
VURIR_WINAPI_EXPORT std::vector<CallRecord> CallLog();

VURIR_WINAPI_EXPORT std::size_t LiveBlocks();
VURIR_WINAPI_EXPORT std::size_t OutstandingLocks();
VURIR_WINAPI_EXPORT std::uint64_t AllocationCount();

}  // namespace native_platform
