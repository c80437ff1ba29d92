# Tavrin.exe's command line under Wine: --version and --help answer on the streams the caller
# gave (a GUI program has no console of its own), anything else is refused with status 2. None of
# it binds the port: the answer comes before the program starts serving.
add_test(NAME windows.command_line
  COMMAND bash ${wine_scripts}/command_line_test.sh ${wine_scripts}/run_in_wine.sh ${wine_prefix}
    ${TAVRIN_WINDOWS_EXE})
set_tests_properties(windows.command_line PROPERTIES FIXTURES_REQUIRED tavrin_wine TIMEOUT 300)
