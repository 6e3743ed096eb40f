// Counts heap allocations made anywhere in the process, so a test or a
// benchmark can tell that a call allocates nothing but its one global block.
// Linked only into native test and benchmark programs.
#pragma once

#include <cstdint>

namespace allocation_counter {

// malloc, calloc, realloc and the aligned forms (and so operator new) when
// the program's own malloc is in charge; operator new alone under sanitizers,
// which keep malloc for themselves.
std::uint64_t HeapAllocations();

// False when another allocator (valgrind's, say) has taken malloc over and
// the count no longer moves; checked by allocating once.
bool Counting();

}  // namespace allocation_counter
