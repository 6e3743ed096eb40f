#include "bench/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> g_allocations{0};
void Count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

#if VURIR_COUNT_MALLOC
// The executable's own malloc family, forwarding to glibc's. Everything in
// the process, operator new and the platform layer's calloc included, comes
// through here.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t bytes) {
  Count();
  return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t bytes) {
  Count();
  return __libc_calloc(count, bytes);
}
void* realloc(void* p, std::size_t bytes) {
  Count();
  return __libc_realloc(p, bytes);
}
void* memalign(std::size_t alignment, std::size_t bytes) {
  Count();
  return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
  Count();
  return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
  Count();
  void* p = __libc_memalign(alignment, bytes);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#else
// Sanitizer builds: count operator new only, and leave malloc to the sanitizer.
void* operator new(std::size_t bytes) {
  Count();
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept {
  return operator new(bytes, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace allocation_counter {

std::uint64_t HeapAllocations() { return g_allocations.load(std::memory_order_relaxed); }

bool Counting() {
  const std::uint64_t before = HeapAllocations();
  // Through a volatile pointer, so the pair is not optimised away.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void* p = allocate(16);
  std::free(p);
#if VURIR_COUNT_MALLOC
  return HeapAllocations() != before;
#else
  void* (*volatile allocateObject)(std::size_t) = ::operator new;
  ::operator delete(allocateObject(16));
  return HeapAllocations() != before;
#endif
}

}  // namespace allocation_counter
