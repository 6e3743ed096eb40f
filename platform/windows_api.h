// The few Windows facilities the plug-in uses: the real <windows.h> in the
// Windows build, and our own stand-ins in the native build, where the global
// memory functions come from native_global_memory.cpp. Nothing else in the
// code knows which platform it is built for.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstddef>
#include <cstdint>

#define WINAPI

#if defined(VURIR_WINAPI_BUILD)
#define VURIR_WINAPI_EXPORT __attribute__((visibility("default")))
#else
#define VURIR_WINAPI_EXPORT
#endif

typedef void* HGLOBAL;
typedef void* LPVOID;
typedef int BOOL;
typedef unsigned int UINT;
typedef std::size_t SIZE_T;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GMEM_LOCKCOUNT 0x00FFu
#define GMEM_INVALID_HANDLE 0x8000u

extern "C" {
VURIR_WINAPI_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
VURIR_WINAPI_EXPORT LPVOID GlobalLock(HGLOBAL handle);
VURIR_WINAPI_EXPORT BOOL GlobalUnlock(HGLOBAL handle);
VURIR_WINAPI_EXPORT HGLOBAL GlobalFree(HGLOBAL handle);
VURIR_WINAPI_EXPORT SIZE_T GlobalSize(HGLOBAL handle);
VURIR_WINAPI_EXPORT UINT GlobalFlags(HGLOBAL handle);
}
#endif
