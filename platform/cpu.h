// Run-time CPU feature checks. The 32-bit DLL is built for plain i686, so any
// vector code runs only after one of these has said yes.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#define VURIR_X86 1
#define VURIR_TARGET(features) __attribute__((target(features)))
#else
#define VURIR_X86 0
#define VURIR_TARGET(features)
#endif

namespace cpu {

inline bool HasSse2() {
#if defined(__x86_64__)
  return true;
#elif VURIR_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

inline bool HasSsse3() {
#if VURIR_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

// Also requires the operating system to save the 256-bit registers, which
// libgcc's check includes.
inline bool HasAvx2() {
#if VURIR_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace cpu
