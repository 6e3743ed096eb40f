// One copy of the independent libsquish's entry point. Compiled once per
// copy, with the copy's namespace in place of libsquish's (see
// bench/CMakeLists.txt), so several builds of libsquish live in one program.
#include <squish.h>

#include "bench/figures.h"

#ifndef VURIR_INDEPENDENT_DECODE
#error "VURIR_INDEPENDENT_DECODE names this copy's accessor"
#endif

namespace bench {

DecodeFn VURIR_INDEPENDENT_DECODE() {
  return static_cast<void (*)(squish::u8*, int, int, const void*, int)>(&squish::DecompressImage);
}

}  // namespace bench
