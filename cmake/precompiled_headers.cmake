# Precompiled headers: the standard library headers that nearly every file pulls, parsed once per
# tree instead of once per file. The program's library builds the header; the stand-ins and the
# test programs reuse it (REUSE_FROM tavrin_lib), which GCC accepts because they are compiled with
# the same flags and definitions (they link tavrin_lib and Boost::boost).
#
# What is left out, and why (measured with GCC 12 on the sanitizer build, whose -g makes every
# precompiled header large and loading it costs about as much as parsing a few headers):
# - nlohmann/json: a third of the files include it, and loading it in the other two thirds cost
#   more than it saved in the third (the library compiled in 168 s of CPU with it, 149 s without,
#   176 s with no precompiled header); GoogleTest likewise gained the test files nothing.
# - Boost: Asio and Beast are parsed only by the few files that include them (Beast by
#   app/server.cpp alone), so every other file never sees them.
# - The optimised trees (release, dist and the MinGW build): there GCC 12 inlines differently with
#   a precompiled header and reports false -Wstringop-overflow and -Warray-bounds warnings about
#   std::string that it does not report without one, while code generation, not parsing, is most
#   of their time. So only the sanitizer tree (make test) uses it; -DCMAKE_DISABLE_PRECOMPILE_HEADERS=OFF
#   puts it in the others all the same.
#
# A header that a file needs must still be included by the file itself: the fuzz build (clang, no
# precompiled header) and the MinGW build show one that is missing.
if((WIN32 OR NOT TAVRIN_SANITIZE) AND NOT DEFINED CMAKE_DISABLE_PRECOMPILE_HEADERS)
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()

set(tavrin_precompiled_headers
  <algorithm>
  <array>
  <atomic>
  <charconv>
  <chrono>
  <cstddef>
  <cstdint>
  <exception>
  <expected>
  <filesystem>
  <fstream>
  <functional>
  <map>
  <memory>
  <mutex>
  <optional>
  <stop_token>
  <string>
  <string_view>
  <system_error>
  <thread>
  <utility>
  <vector>)
