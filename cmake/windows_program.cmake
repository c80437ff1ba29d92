# Tavrin.exe: a GUI program (no console window opens with it) with its icon, manifest and version
# text compiled in from app/resources/tavrin.rc.in.
function(tavrin_windows_program target)
  set(resources ${CMAKE_SOURCE_DIR}/app/resources)
  # The icon is the page's own favicon; paths and version are written into the script here so
  # that windres needs no include path and no quoted definitions.
  set(TAVRIN_ICON ${CMAKE_SOURCE_DIR}/ui/favicon.ico)
  set(TAVRIN_MANIFEST ${resources}/tavrin.manifest)
  set(rc ${CMAKE_BINARY_DIR}/generated/tavrin.rc)
  configure_file(${resources}/tavrin.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The script holds Chinese text in UTF-8; windres reads it as such only when told so.
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS "${TAVRIN_ICON};${TAVRIN_MANIFEST}"
    COMPILE_OPTIONS --codepage=65001)
  # No symbol table in a release: it is nearly half the file, and players download the file.
  target_link_options(${target} PRIVATE -mwindows $<$<CONFIG:Release,MinSizeRel>:-s>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME Tavrin)
endfunction()
