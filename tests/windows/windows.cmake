# The Windows build under Wine, run from the Linux test build: `make test` cross-builds
# build/windows (Tavrin.exe, the test programs and the stand-ins) before ctest runs these entries.
#
# Wine starts slowly, so every Windows test program is one entry. The entries share one Wine
# prefix under this build folder, created afresh by the first entry of a run (fixture
# tavrin_wine); the ones that show windows get a second prefix of their own (tavrin_wine_display,
# and the lock of the same name: each such run ends what still runs there first), since a Wine
# session that began without a display never gets one.
#
# Other tests/windows/*.cmake files are included at the end, with these variables set:
#   wine_scripts          this folder (run_in_wine.sh [--display] PREFIX PROGRAM.exe ARGS...)
#   wine_prefix           the prefix without a display (fixture tavrin_wine)
#   wine_display_prefix   the prefix for windows (fixture and lock tavrin_wine_display)
#   TAVRIN_WINDOWS_BUILD_DIR  the cross-built tree (tests/*.exe)
#   TAVRIN_WINDOWS_EXE    its Tavrin.exe
# An entry leaves its prefix as it found it: the others run in it too. Whatever a test puts where
# the program looks (a stand-in runtime, say) goes into a folder of its own that the program is
# pointed at, or is removed again.
if(WIN32)
  return()
endif()

set(TAVRIN_WINDOWS_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/windows CACHE PATH
  "The cross-built Windows build whose programs the Wine entries run")
find_program(TAVRIN_WINE NAMES wine)
find_program(TAVRIN_XVFB_RUN NAMES xvfb-run)
if(NOT TAVRIN_WINE OR NOT TAVRIN_XVFB_RUN)
  message(STATUS "wine or xvfb-run not found: the Windows tests under Wine are left out (make test installs them)")
  return()
endif()

set(wine_scripts ${CMAKE_CURRENT_SOURCE_DIR}/windows)
set(wine_prefix ${CMAKE_BINARY_DIR}/wine/prefix)
set(wine_display_prefix ${CMAKE_BINARY_DIR}/wine/display-prefix)
set(windows_tests_dir ${TAVRIN_WINDOWS_BUILD_DIR}/tests)
set(TAVRIN_WINDOWS_EXE ${TAVRIN_WINDOWS_BUILD_DIR}/Tavrin.exe)

foreach(fixture prefix display-prefix)
  if(fixture STREQUAL "prefix")
    set(name tavrin_wine)
  else()
    set(name tavrin_wine_display)
  endif()
  add_test(NAME windows.${fixture}
    COMMAND ${wine_scripts}/wine_prefix.sh create ${CMAKE_BINARY_DIR}/wine/${fixture})
  # Two prefixes booting at once sometimes fail (`wine reg add` ends in "ShellExecuteEx failed"),
  # so they are made one after the other.
  set_tests_properties(windows.${fixture} PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 300
    RESOURCE_LOCK wine_prefix_boot)
  add_test(NAME windows.${fixture}.end
    COMMAND ${wine_scripts}/wine_prefix.sh end ${CMAKE_BINARY_DIR}/wine/${fixture})
  set_tests_properties(windows.${fixture}.end PROPERTIES FIXTURES_CLEANUP ${name} TIMEOUT 60)
endforeach()

# The portable tests, the win32 facilities and Core with the Windows stand-ins. None of them
# binds the program's port.
add_test(NAME windows.unit_tests
  COMMAND ${wine_scripts}/run_in_wine.sh --gtest ${wine_prefix} ${windows_tests_dir}/unit_tests.exe)
set_tests_properties(windows.unit_tests PROPERTIES FIXTURES_REQUIRED tavrin_wine TIMEOUT 600)

# Tavrin.exe started by the test program, on its fixed port.
add_test(NAME windows.integration_tests
  COMMAND ${wine_scripts}/run_in_wine.sh --gtest ${wine_prefix} ${windows_tests_dir}/integration_tests.exe)
set_tests_properties(windows.integration_tests PROPERTIES FIXTURES_REQUIRED tavrin_wine
  RESOURCE_LOCK tavrin_port_47811 TIMEOUT 600)

# Tavrin.exe as a player starts it, driven from here over HTTP: a Linux program of its own.
add_executable(wine_program_tests windows/tavrin_exe_under_wine.cpp)
target_link_libraries(wine_program_tests PRIVATE test_support GTest::gtest_main)
target_precompile_headers(wine_program_tests REUSE_FROM tavrin_lib)
target_compile_definitions(wine_program_tests PRIVATE
  TAVRIN_WINE_SCRIPTS="${wine_scripts}"
  TAVRIN_EXE="${TAVRIN_WINDOWS_EXE}"
  TAVRIN_WINE_PREFIX="${wine_prefix}"
  TAVRIN_WINE_DISPLAY_PREFIX="${wine_display_prefix}")
add_test(NAME windows.program COMMAND wine_program_tests)
set_tests_properties(windows.program PROPERTIES
  FIXTURES_REQUIRED "tavrin_wine;tavrin_wine_display"
  RESOURCE_LOCK "tavrin_port_47811;tavrin_wine_display" TIMEOUT 600)

file(GLOB wine_more_tests CONFIGURE_DEPENDS ${wine_scripts}/*.cmake)
list(REMOVE_ITEM wine_more_tests ${CMAKE_CURRENT_LIST_FILE})
foreach(file IN LISTS wine_more_tests)
  include(${file})
endforeach()
