# vurir.dll: 32-bit, one drop-in file. The runtime is linked statically so it
# imports nothing but system DLLs; vurir.def exports exactly the five names,
# undecorated. Timestamps and image base are fixed so the bytes are reproducible.
enable_language(RC)
add_library(vurir SHARED ${VURIR_PLUGIN_OBJECTS} plugin/vurir.def plugin/vurir.rc)
set_target_properties(vurir PROPERTIES PREFIX "" OUTPUT_NAME vurir)
target_include_directories(vurir PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vurir PRIVATE squish)
target_link_options(vurir PRIVATE -static-libgcc -static-libstdc++
  -Wl,--no-insert-timestamp -Wl,--disable-auto-image-base -s
  # A link map beside the DLL (the DLL's bytes do not change): the speed host
  # finds libsquish inside the stripped DLL through it.
  -Wl,-Map=${CMAKE_BINARY_DIR}/vurir.dll.map)

# Lost quietly, the entry realignment would crash foreign-compiled hosts only.
add_custom_command(TARGET vurir POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:vurir> -DMAP=${CMAKE_BINARY_DIR}/vurir.dll.map
          -DDEF=${CMAKE_SOURCE_DIR}/plugin/vurir.def -DOBJDUMP=${CMAKE_OBJDUMP}
          -P ${CMAKE_SOURCE_DIR}/cmake/check_entry_alignment.cmake
  VERBATIM)
