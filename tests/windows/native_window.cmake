# The program's own window under Wine, against a stand-in web view runtime and a stand-in Edge,
# built here with the MinGW compiler (one source file each, no toolchain needed). Included by the Linux test build with
#   TAVRIN_WINDOWS_EXE   the cross-built Tavrin.exe (it is not built here); by default Tavrin.exe
#                        in TAVRIN_WINDOWS_BUILD_DIR when that is set
# and left out, with a note, when the exe's path is not set or MinGW, Wine or xvfb-run is missing.
# The test holds the port lock: the program it starts serves on 127.0.0.1:47811.

if(NOT TAVRIN_WINDOWS_EXE AND TAVRIN_WINDOWS_BUILD_DIR)
  set(TAVRIN_WINDOWS_EXE ${TAVRIN_WINDOWS_BUILD_DIR}/Tavrin.exe)
endif()
find_program(TAVRIN_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(TAVRIN_WINE wine)
find_program(TAVRIN_XVFB_RUN xvfb-run)
if(NOT TAVRIN_WINDOWS_EXE OR NOT TAVRIN_MINGW_CXX OR NOT TAVRIN_WINE OR NOT TAVRIN_XVFB_RUN)
  message(STATUS "The native window test under Wine is left out (needs TAVRIN_WINDOWS_EXE, "
                 "x86_64-w64-mingw32-g++-posix, wine and xvfb-run)")
  return()
endif()

set(tavrin_standin_sources ${CMAKE_CURRENT_LIST_DIR}/webview_standin)
set(tavrin_standin_dir ${CMAKE_CURRENT_BINARY_DIR}/webview_standin)
set(tavrin_standin ${tavrin_standin_dir}/EmbeddedBrowserWebView.dll)
set(tavrin_browser_standin ${tavrin_standin_dir}/msedge.exe)
set(tavrin_mingw_flags -std=c++20 -O1 -Wall -Wextra -static -static-libgcc -static-libstdc++
    -DUNICODE -D_UNICODE)
set(tavrin_message_box_reader ${tavrin_standin_dir}/message_box_reader.exe)
set(tavrin_planted_library ${tavrin_standin_dir}/planted_library.dll)
add_custom_command(OUTPUT ${tavrin_standin} ${tavrin_browser_standin} ${tavrin_message_box_reader}
                          ${tavrin_planted_library}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tavrin_standin_dir}
  COMMAND ${TAVRIN_MINGW_CXX} ${tavrin_mingw_flags} -shared -o ${tavrin_standin}
          ${tavrin_standin_sources}/webview_standin.cpp -luser32
  COMMAND ${TAVRIN_MINGW_CXX} ${tavrin_mingw_flags} -municode -o ${tavrin_browser_standin}
          ${tavrin_standin_sources}/browser_standin.cpp
  COMMAND ${TAVRIN_MINGW_CXX} ${tavrin_mingw_flags} -municode -o ${tavrin_message_box_reader}
          ${tavrin_standin_sources}/message_box_reader.cpp -luser32
  COMMAND ${TAVRIN_MINGW_CXX} ${tavrin_mingw_flags} -shared -o ${tavrin_planted_library}
          ${tavrin_standin_sources}/planted_library.cpp
  DEPENDS ${tavrin_standin_sources}/webview_standin.cpp ${tavrin_standin_sources}/browser_standin.cpp
          ${tavrin_standin_sources}/message_box_reader.cpp
          ${tavrin_standin_sources}/planted_library.cpp
  COMMENT "Building the stand-in web view runtime, browser, message box reader and planted DLL"
  VERBATIM)
add_custom_target(webview_standin ALL DEPENDS ${tavrin_standin} ${tavrin_browser_standin}
  ${tavrin_message_box_reader} ${tavrin_planted_library})

add_test(NAME windows.native_window
  COMMAND ${TAVRIN_XVFB_RUN} -a bash ${CMAKE_CURRENT_LIST_DIR}/native_window_test.sh
          ${TAVRIN_WINDOWS_EXE} ${tavrin_standin} ${tavrin_browser_standin}
          ${tavrin_message_box_reader} ${CMAKE_CURRENT_BINARY_DIR}/native_window_wine)
set_tests_properties(windows.native_window PROPERTIES
  RESOURCE_LOCK tavrin_port_47811 TIMEOUT 300)

# DLLs of system names planted beside a copy of Tavrin.exe are never loaded.
add_test(NAME windows.planted_libraries
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/planted_library_test.sh
          ${TAVRIN_WINDOWS_EXE} ${tavrin_planted_library} ${CMAKE_CURRENT_BINARY_DIR}/planted_library_wine)
set_tests_properties(windows.planted_libraries PROPERTIES
  RESOURCE_LOCK tavrin_port_47811 TIMEOUT 300)

# Tavrin.exe imports directly only DLLs that Windows always takes from the system.
find_program(TAVRIN_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(TAVRIN_MINGW_OBJDUMP)
  add_test(NAME windows.imports
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/imports_test.sh ${TAVRIN_MINGW_OBJDUMP} ${TAVRIN_WINDOWS_EXE})
endif()
