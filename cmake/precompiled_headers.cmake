# Precompiled headers. Nearly every file pulls the same standard headers and nlohmann/json, and
# parsing them again in each file was most of a clean build's time. Each kind of target has one
# precompiled header, built once; the targets of the same kind reuse it (REUSE_FROM), which GCC
# accepts because they are compiled with the same flags.
#
# Boost stays out: Asio and Beast are parsed only by the few files that include them (Beast by
# app/server.cpp alone), so every other file never sees them.
#
# A header that a file needs must still be included by the file itself: the fuzz build (clang,
# no precompiled header) and `-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON` show one that is missing.

# Not in the MinGW release build: there GCC 12 inlines differently with a precompiled header and
# reports more of its false -Wstringop-overflow and -Warray-bounds warnings about std::string,
# while -O3 code generation, not parsing, is most of that tree's time (the header saves about a
# tenth). Pass -DCMAKE_DISABLE_PRECOMPILE_HEADERS=OFF to have it there all the same.
if(WIN32 AND NOT DEFINED CMAKE_DISABLE_PRECOMPILE_HEADERS)
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()

# What the program's own files include, nearly all of them.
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
  <vector>
  <nlohmann/json.hpp>)

# The tests add GoogleTest to them.
set(tavrin_test_precompiled_headers ${tavrin_precompiled_headers} <gtest/gtest.h>)

