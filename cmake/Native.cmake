# Native (Linux) build: the platform layer stands in for KERNEL32, as its own
# shared library for hosts and as a static library for tests.
add_library(winapi_native_objects OBJECT platform/native_global_memory.cpp)
target_include_directories(winapi_native_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(winapi_native_objects PRIVATE VURIR_WINAPI_BUILD)
vurir_strict_warnings(winapi_native_objects)
target_compile_options(winapi_native_objects PRIVATE -fvisibility=hidden)

add_library(winapi_native SHARED $<TARGET_OBJECTS:winapi_native_objects>)
set_target_properties(winapi_native PROPERTIES OUTPUT_NAME vurir_winapi)
target_include_directories(winapi_native PUBLIC ${CMAKE_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(winapi_native PRIVATE Threads::Threads)

add_library(winapi_native_static STATIC $<TARGET_OBJECTS:winapi_native_objects>)
target_include_directories(winapi_native_static PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(winapi_native_static PUBLIC Threads::Threads)

# For unit tests: everything linked in, the platform layer's seams reachable.
add_library(vurir_static STATIC ${VURIR_PLUGIN_OBJECTS})
target_include_directories(vurir_static PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vurir_static PUBLIC squish winapi_native_static)

# vurir.so: the five exports and nothing else, like the DLL.
add_library(vurir SHARED ${VURIR_PLUGIN_OBJECTS})
set_target_properties(vurir PROPERTIES PREFIX "" OUTPUT_NAME vurir
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/vurir.map)
target_link_options(vurir PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/plugin/vurir.map
  -Wl,--no-undefined)
target_link_libraries(vurir PRIVATE squish winapi_native)
