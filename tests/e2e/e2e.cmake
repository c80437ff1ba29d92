# Browser tests: the real program serves its page to headless Chromium, driven by playwright-core
# from Node's own test runner, with the EasyTier stand-ins and the test mirror around it. One ctest
# entry per tests/e2e/<area>.test.mjs. `make test` installs Chromium and runs `npm ci` in
# tests/e2e first (scripts/deps.sh test).
if(WIN32)
  return()
endif()

set(e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
file(GLOB e2e_sources CONFIGURE_DEPENDS ${e2e_dir}/*.test.mjs)

# Everything a browser test starts; `cmake --build --preset asan --target e2e_programs` is enough
# before running them alone.
add_custom_target(e2e_programs DEPENDS tavrin ${fake_targets})

find_program(TAVRIN_NODE NAMES node)

foreach(src IN LISTS e2e_sources)
  get_filename_component(file ${src} NAME)
  string(REGEX REPLACE "\\.test\\.mjs$" "" area ${file})
  if(TAVRIN_NODE)
    # Modules resolve from the test file's folder, so playwright-core comes from
    # tests/e2e/node_modules wherever ctest runs.
    add_test(NAME e2e.${area} COMMAND ${TAVRIN_NODE} --test --test-reporter=spec ${src}
      WORKING_DIRECTORY ${e2e_dir})
  else()
    add_test(NAME e2e.${area} COMMAND sh -c
      "echo 'the browser tests need Node.js 20 or later on PATH' >&2; exit 1")
  endif()
  # Every program started here binds 127.0.0.1:47811, as the integration tests' programs do.
  set_tests_properties(e2e.${area} PROPERTIES
    RESOURCE_LOCK tavrin_port_47811
    TIMEOUT 300
    ENVIRONMENT "TAVRIN_BINARY=$<TARGET_FILE:tavrin>;TAVRIN_FAKES_DIR=${CMAKE_CURRENT_BINARY_DIR}/fakes;TAVRIN_SCREENSHOTS=${CMAKE_SOURCE_DIR}/build/screenshots;PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1")
endforeach()
