// A 32-bit Windows host promises only 4-byte stack alignment at a call (MSVC
// and Pascal-family programs keep no more); GCC assumes 16 and spills SSE
// registers with aligned stores. Every way into one of our DLLs realigns on
// entry, so the code behind it may keep GCC's assumption. The x86-64 ABI
// promises 16 bytes to every callee, so nothing is needed there.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define VURIR_HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define VURIR_HOST_ENTRY
#endif
