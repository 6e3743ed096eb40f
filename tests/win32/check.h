// A few checks for the Windows test programs (no test framework exists for the
// cross toolchain): failures are counted and printed, main returns their number.
#pragma once

#include <cstdio>
#include <string>

namespace check {

// A static inside an inline function gives the whole program one counter, whichever source files
// include the header.
inline int& Failures() {
  static int failures = 0;
  return failures;
}

// Reads the prefix by default; set is ignored unless replace is true.
inline std::string Context(const std::string& set = std::string(), bool replace = false) {
  static std::string context;
  if (replace) context = set;
  return context;
}

// Scopes nest: an inner one appends to the prefix, giving for example "[PE tables] [kernel32.dll]
// ", and its destructor puts the former text back. They must therefore end in reverse order, as
// locals do.
struct Scope {
  std::string saved;
  explicit Scope(const std::string& what) : saved(Context()) { Context(saved + "[" + what + "] ", true); }
  ~Scope() { Context(saved, true); }
};

// The result is returned so that callers can skip steps that depend on it. The values are cast to
// long long only for printing.
template <typename A, typename B>
bool Equal(const A& a, const B& b, const char* ea, const char* eb, const char* file, int line) {
  if (a == b) return true;
  ++Failures();
  std::printf("%s:%d: %sexpected %s == %s (%lld vs %lld)\n", file, line, Context().c_str(), ea, eb,
              static_cast<long long>(a), static_cast<long long>(b));
  return false;
}

inline bool True(bool ok, const char* what, const char* file, int line) {
  if (ok) return true;
  ++Failures();
  std::printf("%s:%d: %sfailed: %s\n", file, line, Context().c_str(), what);
  return false;
}

// The exit code is just 0 or 1; the number of failures appears in the printed line.
inline int Finish(const char* program) {
  if (Failures() == 0) {
    std::printf("%s: all checks passed\n", program);
    return 0;
  }
  std::printf("%s: %d check(s) failed\n", program, Failures());
  return 1;
}

}  // namespace check

#define CHECK_EQ(a, b) ::check::Equal((a), (b), #a, #b, __FILE__, __LINE__)
#define CHECK(cond) ::check::True(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
