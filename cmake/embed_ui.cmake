# Compiles the page's file tree into the program: every file under ui/ becomes a byte array in one
# generated source, looked up by its path relative to ui/ (see app/static_files.hpp).
function(tavrin_embed_ui target ui_dir)
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${ui_dir}/*)
  set(generated ${CMAKE_BINARY_DIR}/generated/ui_files.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ui_dir} -DOUTPUT=${generated}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_ui_generate.cmake
    DEPENDS ${ui_files} ${CMAKE_SOURCE_DIR}/cmake/embed_ui_generate.cmake
    COMMENT "Embedding the page's files"
    VERBATIM)
  add_library(${target} STATIC ${generated})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
