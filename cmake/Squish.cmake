# libsquish from Debian's source package, compiled into every build with
# OpenMP off: a plug-in must not start threads inside its host.
if(NOT EXISTS "${VURIR_SQUISH_DIR}/squish.h")
  message(FATAL_ERROR "libsquish source not found in ${VURIR_SQUISH_DIR}: run scripts/setup")
endif()

add_library(squish_headers INTERFACE)
target_include_directories(squish_headers SYSTEM INTERFACE "${VURIR_SQUISH_DIR}")

add_library(squish STATIC
  ${VURIR_SQUISH_DIR}/alpha.cpp
  ${VURIR_SQUISH_DIR}/clusterfit.cpp
  ${VURIR_SQUISH_DIR}/colourblock.cpp
  ${VURIR_SQUISH_DIR}/colourfit.cpp
  ${VURIR_SQUISH_DIR}/colourset.cpp
  ${VURIR_SQUISH_DIR}/maths.cpp
  ${VURIR_SQUISH_DIR}/rangefit.cpp
  ${VURIR_SQUISH_DIR}/singlecolourfit.cpp
  ${VURIR_SQUISH_DIR}/squish.cpp)
target_link_libraries(squish PUBLIC squish_headers)
target_compile_definitions(squish PRIVATE SQUISH_USE_SSE=0 SQUISH_USE_ALTIVEC=0)
# Stable code placement: without it the decoder's speed moves with where it lands.
target_compile_options(squish PRIVATE -w -fno-openmp -falign-functions=64 -falign-loops=32)
if(NOT WIN32)
  # Position-independent code (vurir.so) lets a shared object's global functions
  # be interposed, so GCC would neither inline nor clone them within their own
  # file: DecompressImage then calls CopyRGBA once a pixel and is about 20 %
  # slower than an ordinary build. Nothing outside vurir.so sees these symbols.
  target_compile_options(squish PRIVATE -fno-semantic-interposition -fvisibility=hidden)
endif()
