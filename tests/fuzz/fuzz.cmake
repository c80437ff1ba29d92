# The zip reader's fuzz test. libFuzzer comes with clang; the reader is built for it apart from
# the g++ build. clang 16 is used with its own standard library, libc++, because the libstdc++
# of g++ 12 only offers std::expected to compilers that implement all of C++20's concepts, which
# clang 16 does not yet claim; the fuzzer runtime itself is built against libstdc++, so both are
# linked. Without clang++-16 (scripts/deps.sh installs it) the test is left out with a message.

find_program(TAVRIN_FUZZ_CXX NAMES clang++-16)
if(NOT TAVRIN_FUZZ_CXX OR WIN32)
  message(STATUS "clang++-16 not found: the zip reader fuzz test is left out")
  return()
endif()

execute_process(COMMAND ${TAVRIN_FUZZ_CXX} --print-runtime-dir
  OUTPUT_VARIABLE fuzz_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
  OUTPUT_VARIABLE fuzz_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)

set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
set(fuzz_binary ${fuzz_dir}/zip_reader_fuzzer)
set(fuzz_sources ${CMAKE_SOURCE_DIR}/installer/zip_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/zip_reader_fuzz.cpp)
add_custom_command(OUTPUT ${fuzz_binary}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_dir}
  COMMAND ${TAVRIN_FUZZ_CXX} -std=c++2b -stdlib=libc++ -g -O1 -I${CMAKE_SOURCE_DIR}
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    ${fuzz_sources} ${fuzz_runtime_dir}/libclang_rt.fuzzer-x86_64.a ${fuzz_libstdcxx} -lz
    -o ${fuzz_binary}
  DEPENDS ${fuzz_sources} ${CMAKE_SOURCE_DIR}/installer/zip_reader.hpp
    ${CMAKE_SOURCE_DIR}/sys/error.hpp
  COMMENT "Building the zip reader fuzzer with clang"
  VERBATIM)

add_executable(make_zip_seeds fuzz/make_zip_seeds.cpp)
target_include_directories(make_zip_seeds PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(make_zip_seeds PRIVATE ZLIB::ZLIB)
add_custom_command(OUTPUT ${fuzz_dir}/seeds.stamp
  COMMAND make_zip_seeds ${fuzz_dir}/seeds
  COMMAND ${CMAKE_COMMAND} -E touch ${fuzz_dir}/seeds.stamp
  DEPENDS make_zip_seeds
  VERBATIM)
add_custom_target(zip_reader_fuzzer ALL DEPENDS ${fuzz_binary} ${fuzz_dir}/seeds.stamp)

add_test(NAME zip_reader_fuzz
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzz.sh ${fuzz_binary} ${fuzz_dir}/seeds
    ${fuzz_dir}/scratch 20)
set_tests_properties(zip_reader_fuzz PROPERTIES TIMEOUT 120)
