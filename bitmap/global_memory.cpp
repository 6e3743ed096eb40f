#include "bitmap/global_memory.h"

CGlobalHandleMemory::~CGlobalHandleMemory() {
  Release();
  m_lockCount = 0;
}

void CGlobalHandleMemory::Release() {
  if (m_handle == nullptr) return;
  while (m_lockCount > 0) {
    --m_lockCount;
    GlobalUnlock(m_handle);
  }
  GlobalFree(m_handle);
  m_handle = nullptr;
}

HGLOBAL CGlobalHandleMemory::Allocate(std::uint32_t bytes) {
  Release();
  m_lockCount = 0;
  m_handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  return m_handle;
}

// Only a lock that was granted is counted, so every counted lock is one that
// GlobalUnlock can undo; with no block nothing is called.
void* CGlobalHandleMemory::Lock() {
  if (m_handle == nullptr) return nullptr;
  void* address = GlobalLock(m_handle);
  if (address != nullptr) ++m_lockCount;
  return address;
}

void CGlobalHandleMemory::Unlock() {
  if (m_handle == nullptr || m_lockCount <= 0) return;
  --m_lockCount;
  GlobalUnlock(m_handle);
}

HGLOBAL CGlobalHandleMemory::Detach() {
  while (m_lockCount > 0) {
    --m_lockCount;
    GlobalUnlock(m_handle);
  }
  HGLOBAL handle = m_handle;
  m_handle = nullptr;
  m_lockCount = 0;
  return handle;
}
