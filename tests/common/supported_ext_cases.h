// Cases for OVRA_GetSupportedExt, shared by the native tests and the Windows
// host that runs them through the real DLL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace supported_ext_cases {

constexpr std::int32_t kNullCell = -1000;  // marks "pass a null length cell"
constexpr std::int32_t kNoBuffer = -1;     // buffer size meaning "pass a null buffer"

struct ExtCase {
  const char* name;
  std::int32_t type, index;
  std::int32_t descBuffer, descCell;  // buffer bytes (kNoBuffer: null), cell value in
  std::int32_t patBuffer, patCell;
  std::int32_t result;
  std::int32_t descCellOut, patCellOut;
  const char* descBytes;  // expected bytes at the start of the buffer (nullptr: untouched)
  std::size_t descBytesLength;
  const char* patBytes;
  std::size_t patBytesLength;
};

inline const ExtCase kExtCases[] = {
    {"query both", 2, 0, kNoBuffer, 7, kNoBuffer, 7, 0, 18, 23, nullptr, 0, nullptr, 0},
    {"exact copy of both", 2, 0, 64, 64, 64, 64, 0, 19, 24, "Vodad Ovuzid Oruve\0", 19,
     "*.dds.vurir;*.png.vurir\0", 24},
    {"cut to five, no zero", 2, 0, 64, 5, 64, 64, 0, 5, 24, "Vodad\xA5", 6,
     "*.dds.vurir;*.png.vurir\0", 24},
    {"cut to the query length, no zero", 2, 0, 64, 18, 64, 64, 0, 18, 24,
     "Vodad Ovuzid Oruve\xA5", 19, "*.dds.vurir;*.png.vurir\0", 24},
    {"length 0 copies nothing, patterns still delivered", 2, 0, 64, 0, 64, 64, 0, 0, 24,
     "\xA5", 1, "*.dds.vurir;*.png.vurir\0", 24},
    {"exact fit with zero", 2, 0, 19, 19, 24, 24, 0, 19, 24, "Vodad Ovuzid Oruve\0", 19,
     "*.dds.vurir;*.png.vurir\0", 24},
    {"query one, copy the other", 2, 0, kNoBuffer, 0, 64, 64, 0, 18, 24, nullptr, 0,
     "*.dds.vurir;*.png.vurir\0", 24},
    {"index equal to row count", 2, 1, 64, 64, 64, 64, 10, 64, 64, "\xA5", 1, "\xA5", 1},
    {"negative index", 2, -1, 64, 64, 64, 64, 10, 64, 64, "\xA5", 1, "\xA5", 1},
    {"type 1 has no table", 1, 0, 64, 64, 64, 64, 10, 64, 64, "\xA5", 1, "\xA5", 1},
    {"type 3 is unknown", 3, 0, 64, 64, 64, 64, 10, 64, 64, "\xA5", 1, "\xA5", 1},
    {"type 0 is unknown", 0, 0, 64, 64, 64, 64, 10, 64, 64, "\xA5", 1, "\xA5", 1},
    {"null description cell", 2, 0, 64, kNullCell, 64, 64, 10, kNullCell, 64, "\xA5", 1, "\xA5",
     1},
    {"null pattern cell", 2, 0, 64, 64, 64, kNullCell, 10, 64, kNullCell, "\xA5", 1, "\xA5", 1},
    // A negative capacity with a buffer: refused before anything is written.
    {"negative description capacity", 2, 0, 64, -1, 64, 64, 10, -1, 64, "\xA5", 1, "\xA5", 1},
    {"negative pattern capacity", 2, 0, 64, 64, 64, -5, 10, 64, -5, "\xA5", 1, "\xA5", 1},
    {"negative capacity in a query is no copy", 2, 0, kNoBuffer, -3, 64, 64, 0, 18, 24, nullptr,
     0, "*.dds.vurir;*.png.vurir\0", 24},
};


}  // namespace supported_ext_cases
