# The Windows release: a zip that unpacks to Tavrin.exe and THIRD-PARTY-NOTICES.txt.
#   cmake -DEXE=build/windows/Tavrin.exe -DOUTPUT=dist/Tavrin-<version>-windows-x86_64.zip
#         -DVERSION=<version> [-DSOURCE_DATE_EPOCH=<seconds>] -P packaging/windows_zip.cmake
# With SOURCE_DATE_EPOCH (make dist takes the last commit's time) every entry gets that time, so
# the same exe gives the same zip. Needs zip (scripts/deps.sh windows installs it).
cmake_minimum_required(VERSION 3.25)
foreach(required EXE OUTPUT VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "windows_zip.cmake: -D${required}=... is missing")
  endif()
endforeach()
if(NOT EXISTS ${EXE})
  message(FATAL_ERROR "windows_zip.cmake: ${EXE} does not exist (make windows builds it)")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)
get_filename_component(output ${OUTPUT} ABSOLUTE)
set(staging ${output}.files)
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging})
file(COPY_FILE ${EXE} ${staging}/Tavrin.exe)
# .txt, so that a double click on Windows opens it.
tavrin_write_notices(${staging}/THIRD-PARTY-NOTICES.txt windows ${VERSION})

# zip -X leaves out the extra fields with the files' owners and access times, and with UTC as
# the zone the entries' DOS times are the same wherever the zip is made.
find_program(TAVRIN_ZIP zip REQUIRED)
if(DEFINED SOURCE_DATE_EPOCH AND NOT SOURCE_DATE_EPOCH STREQUAL "")
  execute_process(COMMAND touch -d @${SOURCE_DATE_EPOCH} Tavrin.exe THIRD-PARTY-NOTICES.txt
    WORKING_DIRECTORY ${staging} COMMAND_ERROR_IS_FATAL ANY)
endif()
file(REMOVE ${output})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${TAVRIN_ZIP} -X -D -q -9 ${output} Tavrin.exe
    THIRD-PARTY-NOTICES.txt
  WORKING_DIRECTORY ${staging} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${staging})
message(STATUS "windows_zip.cmake: wrote ${output}")
