# MinGW does not search the build machine's /usr/include, and must not: its C library headers
# would shadow MinGW's own. The two header-only libraries the program uses are exposed through a
# folder of their own that holds exactly them, as the targets the Linux build gets from
# find_package.
set(tavrin_host_include /usr/include CACHE PATH "Where the build machine's Boost and nlohmann/json headers are")
set(tavrin_mingw_include ${CMAKE_BINARY_DIR}/mingw-include)

foreach(lib boost nlohmann)
  if(NOT EXISTS ${tavrin_host_include}/${lib})
    message(FATAL_ERROR "${tavrin_host_include}/${lib} is missing: run scripts/deps.sh windows")
  endif()
  file(MAKE_DIRECTORY ${tavrin_mingw_include})
  if(NOT EXISTS ${tavrin_mingw_include}/${lib})
    file(CREATE_LINK ${tavrin_host_include}/${lib} ${tavrin_mingw_include}/${lib} SYMBOLIC)
  endif()
endforeach()

add_library(Boost::boost INTERFACE IMPORTED)
target_include_directories(Boost::boost SYSTEM INTERFACE ${tavrin_mingw_include})
# Asio needs the Windows sockets; mswsock.dll is no KnownDLL, so it is delay-loaded (see
# cmake/delay_load.cmake, included before this file).
target_link_libraries(Boost::boost INTERFACE ws2_32 ${tavrin_delay_loaded_mswsock})

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${tavrin_mingw_include})
