# Run by CPack after it has zipped the staged files, before it copies the ZIP
# out and writes its checksum: zips them again so that the same commit gives
# the same bytes anywhere. CPack adds members in the file system's directory
# order and with each file's own times; here they go in sorted order, stamped
# with SOURCE_DATE_EPOCH (else the time of the commit built), in UTC, since a
# ZIP keeps a member's time as local time.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch)
  execute_process(COMMAND git -C "${CPACK_VURIR_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(git_failed OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)  # 1980-01-01, the earliest time a ZIP holds
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")  # CMake's archive writer stamps every time with it
set(ENV{TZ} UTC0)

set(staged "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE members RELATIVE "${staged}" "${staged}/*")  # files only, no folders
list(SORT members)
string(REPLACE ";" "\n" list_text "${members}")
file(WRITE "${staged}.members" "${list_text}\n")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${package}" --format=zip
                          "--files-from=${staged}.members"
                  WORKING_DIRECTORY "${staged}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE "${staged}.members")
