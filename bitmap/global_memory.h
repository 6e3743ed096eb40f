// Owner of one movable global memory block and of the locks taken on it, so
// every way out of the bitmap operation leaves the block either handed over
// unlocked or freed with all its locks undone.
#pragma once

#include <cstdint>

#include "platform/windows_api.h"

class CGlobalHandleMemory {
 public:
  CGlobalHandleMemory() noexcept : m_handle(nullptr), m_lockCount(0) {}
  CGlobalHandleMemory(const CGlobalHandleMemory&) = delete;
  CGlobalHandleMemory& operator=(const CGlobalHandleMemory&) = delete;
  virtual ~CGlobalHandleMemory();

  // Releases any block held, then allocates a zero-filled movable block.
  HGLOBAL Allocate(std::uint32_t bytes);
  void* Lock();
  void Unlock();
  // Undoes every outstanding lock and gives the block away unfreed.
  HGLOBAL Detach();

  HGLOBAL Handle() const { return m_handle; }
  std::int32_t LockCount() const { return m_lockCount; }

 private:
  void Release();

  HGLOBAL m_handle;
  std::int32_t m_lockCount;
};
