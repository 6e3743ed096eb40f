# WebAssembly build (emscripten): the plug-in's own code, libsquish and the
# native global memory layer linked into one module that runs in a Web
# Worker, plus the page around it, copied to web/ in the build folder. The
# folder opens from disk: the module is embedded in its script, and the
# script is wrapped in one function so the page can start it as a worker
# from a Blob URL (browsers refuse file:// worker scripts).

add_library(winapi_wasm_objects OBJECT platform/native_global_memory.cpp)
target_include_directories(winapi_wasm_objects PUBLIC ${CMAKE_SOURCE_DIR})
vurir_strict_warnings(winapi_wasm_objects)

set(vurir_web_dir ${CMAKE_BINARY_DIR}/web)
set(vurir_web_src ${CMAKE_SOURCE_DIR}/web)
set(vurir_wasm_exports
  _OVRA_GetPluginInfo _OVRA_GetSupportedExt _OVRA_IsSupported _OVRA_GetImageInfo _OVRA_GetImage
  _GlobalLock _GlobalUnlock _GlobalSize _GlobalFlags _GlobalFree _malloc _free)
list(JOIN vurir_wasm_exports "," vurir_wasm_export_list)

add_executable(vurir_wasm ${VURIR_PLUGIN_OBJECTS} $<TARGET_OBJECTS:winapi_wasm_objects>)
set_target_properties(vurir_wasm PROPERTIES OUTPUT_NAME vurir-worker SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY ${vurir_web_dir}
  LINK_DEPENDS "${vurir_web_src}/worker/begin.js;${vurir_web_src}/worker/host.js;${vurir_web_src}/worker/end.js")
target_link_libraries(vurir_wasm PRIVATE squish)
# emscripten's JavaScript optimiser (it runs at link time, from -O1 up) needs
# the module acorn. Debian keeps it in its own folder of node modules, which a
# node from elsewhere does not search.
find_path(VURIR_NODE_MODULES acorn/package.json PATHS /usr/share/nodejs /usr/lib/nodejs
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VURIR_NODE_MODULES)
  message(FATAL_ERROR "acorn (Debian's node-acorn) not found: run scripts/setup")
endif()
set_target_properties(vurir_wasm PROPERTIES
  CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${VURIR_NODE_MODULES}")
target_link_options(vurir_wasm PRIVATE
  -sENVIRONMENT=worker -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB
  -sEXPORTED_FUNCTIONS=${vurir_wasm_export_list}
  -sFILESYSTEM=0 -sINVOKE_RUN=0
  "SHELL:--extern-pre-js ${vurir_web_src}/worker/begin.js"
  "SHELL:--post-js ${vurir_web_src}/worker/host.js"
  "SHELL:--extern-post-js ${vurir_web_src}/worker/end.js")

# The page's own files, plain HTML, CSS and JavaScript, copied as they are.
set(vurir_web_files index.html style.css app.js png.js)
set(vurir_web_outputs)
foreach(f ${vurir_web_files})
  add_custom_command(OUTPUT ${vurir_web_dir}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${vurir_web_src}/${f} ${vurir_web_dir}/${f}
    DEPENDS ${vurir_web_src}/${f})
  list(APPEND vurir_web_outputs ${vurir_web_dir}/${f})
endforeach()
add_custom_target(vurir_web ALL DEPENDS ${vurir_web_outputs})
add_dependencies(vurir_web vurir_wasm)
