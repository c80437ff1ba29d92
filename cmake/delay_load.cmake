# Delay-loaded system DLLs for the Windows build. Windows maps the DLLs an executable imports
# before main runs, searching the executable's own folder first for every DLL that is not one of
# the system's KnownDLLs. Tavrin runs elevated from a folder its user can write, so a DLL of such a
# name planted beside it would run as administrator. Their functions are therefore imported
# through delay-load import libraries: each DLL is loaded on first use, by MinGW's delay-load
# helper (__delayLoadHelper2 in libmingwex) calling LoadLibrary, which main restricts to
# System32 before anything runs (sys::loadLibrariesFromSystemFolderOnly).
#
# The import library of each DLL is made at configure time with the MinGW tools: a module
# definition listing every function of the DLL's ordinary import library (so a function used
# later needs no edit here), and dlltool's delay-load library from it.
#
#   tavrin_delay_load_libraries(<out variable> <name>...)   e.g. winhttp iphlpapi bcrypt
# sets the variable to the delay-load libraries, to link in place of the ordinary ones.
function(tavrin_delay_load_libraries out)
  find_program(tavrin_dlltool NAMES ${tavrin_mingw_triplet}-dlltool REQUIRED)
  find_program(tavrin_nm NAMES ${tavrin_mingw_triplet}-nm REQUIRED)
  set(folder ${CMAKE_BINARY_DIR}/delay_load)
  file(MAKE_DIRECTORY ${folder})
  set(libraries)
  foreach(name IN LISTS ARGN)
    find_library(tavrin_import_${name} NAMES ${name} REQUIRED)
    set(import_library ${tavrin_import_${name}})
    execute_process(COMMAND ${tavrin_nm} --defined-only ${import_library}
      OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${tavrin_nm} could not read ${import_library}")
    endif()
    # Functions are the text symbols; data (only an __imp_ pointer) cannot be delay-loaded.
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
    list(TRANSFORM functions REPLACE "^[0-9a-f]+ T " "")
    list(REMOVE_DUPLICATES functions)
    list(LENGTH functions count)
    if(count EQUAL 0)
      message(FATAL_ERROR "No functions found in ${import_library}")
    endif()
    list(JOIN functions "\n" exports)
    set(def ${folder}/${name}.def)
    file(WRITE ${def} "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
    set(library ${folder}/lib${name}_delay.a)
    execute_process(COMMAND ${tavrin_dlltool} --input-def ${def} --dllname ${name}.dll
                            --output-delaylib ${library}
      RESULT_VARIABLE failed ERROR_VARIABLE errors)
    if(failed)
      message(FATAL_ERROR "${tavrin_dlltool} could not make ${library}: ${errors}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import_library})
    list(APPEND libraries ${library})
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()
