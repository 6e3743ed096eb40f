# Strict warnings for the project's own targets only; libsquish keeps its own flags.
function(vurir_strict_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wcast-qual -Wvla
    -Wnon-virtual-dtor -Wold-style-cast -Wimplicit-fallthrough -Wundef)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wstack-usage=4096 -Wduplicated-cond -Wlogical-op)
  else()
    # clang's -Wconversion also means -Wsign-conversion, which GCC's does not:
    # keep both compilers checking the same thing.
    target_compile_options(${target} PRIVATE -Wframe-larger-than=4096 -Wno-sign-conversion)
  endif()
  if(VURIR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
