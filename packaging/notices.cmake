# THIRD-PARTY-NOTICES for one package: the header, then every component that package contains or
# uses, each with its licence text (packaging/notices/*.txt, taken from the Debian packages'
# copyright files; the fonts' licence is the repository's own ui/fonts/OFL.txt).
#   tavrin_write_notices(<output file> linux|windows|debian-copyright <version>)
# debian-copyright is the Linux list for /usr/share/doc/tavrin/copyright, where Debian wants a
# reference to /usr/share/common-licenses instead of the Apache licence's full text.
# Also usable as a script: cmake -DOUTPUT=<file> -DPLATFORM=<...> -DVERSION=<...> -P notices.cmake
set(tavrin_notices_dir ${CMAKE_CURRENT_LIST_DIR}/notices)
set(tavrin_notices_linux boost nlohmann-json fonts zlib curl openssl)
set(tavrin_notices_debian-copyright boost nlohmann-json fonts zlib curl openssl-reference)
set(tavrin_notices_windows boost nlohmann-json fonts zlib mingw-w64 gcc-runtime)

function(tavrin_write_notices output platform version)
  set(PROJECT_VERSION ${version})
  file(READ ${tavrin_notices_dir}/tavrin.txt text)
  string(CONFIGURE "${text}" text @ONLY)
  foreach(part IN LISTS tavrin_notices_${platform})
    file(READ ${tavrin_notices_dir}/${part}.txt section)
    if(part STREQUAL "fonts")
      file(READ ${tavrin_notices_dir}/../../ui/fonts/OFL.txt licence)
      string(APPEND section "${licence}")
    endif()
    string(STRIP "${section}" section)
    string(APPEND text "\n\n${section}\n")
  endforeach()
  file(WRITE ${output} "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tavrin_write_notices(${OUTPUT} ${PLATFORM} ${VERSION})
endif()
