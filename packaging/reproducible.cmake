# Run by CPack after it has zipped the staged files, before it copies the ZIP
# out and writes its checksum: zips them again so that the same commit gives
# the same bytes anywhere, for anyone. CPack adds members in the file system's
# directory order, with each file's own times and its owner's user and group
# ids. Here they go in sorted order, with no owner, each dated
# SOURCE_DATE_EPOCH (else the time of the commit built) in UTC, since a ZIP
# keeps a member's time as local time.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch)
  execute_process(COMMAND git -C "${CPACK_VURIR_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(git_failed OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)  # 1980-01-01, the earliest time a ZIP holds
  endif()
endif()
find_program(VURIR_ZIP zip)
if(NOT VURIR_ZIP)
  message(FATAL_ERROR "packaging: no zip program (run scripts/setup)")
endif()

set(staged "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE members RELATIVE "${staged}" "${staged}/*")  # files only, no folders
list(SORT members)
execute_process(COMMAND touch -d "@${epoch}" ${members}
                WORKING_DIRECTORY "${staged}" COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ";" "\n" list_text "${members}")
file(WRITE "${staged}.members" "${list_text}\n")
set(ENV{TZ} UTC0)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  # -X: no owner ids and no extra time fields; -D: no folder entries.
  execute_process(COMMAND "${VURIR_ZIP}" -X -D -q "${package}" -@
                  INPUT_FILE "${staged}.members" WORKING_DIRECTORY "${staged}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE "${staged}.members")
