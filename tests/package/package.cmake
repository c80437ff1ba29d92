# The release packages. The Debian package is built here from this build tree (cpack), its
# contents, control fields and lintian's verdict are checked, and it is installed into the real
# system, started, asked for its status, ended by its removal and purged. The Windows zip is made
# from the cross-built Tavrin.exe and unpacked.
if(WIN32)
  return()
endif()

set(package_scripts ${CMAKE_CURRENT_SOURCE_DIR}/package)
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(package_deb ${package_dir}/tavrin_${PROJECT_VERSION}_amd64.deb)

add_test(NAME package.deb_build
  COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
    ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -G DEB
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(package.deb_build PROPERTIES FIXTURES_SETUP tavrin_deb TIMEOUT 300
  RESOURCE_LOCK tavrin_package)

add_test(NAME package.deb_contents
  COMMAND bash ${package_scripts}/deb_contents.sh ${package_deb} ${PROJECT_VERSION})
add_test(NAME package.deb_lintian
  COMMAND bash ${package_scripts}/deb_lintian.sh ${package_deb})
# Installs into the real /usr and /var/lib: needs root, skips (77) when Tavrin is installed
# already, and holds the port's lock, since the installed program binds it.
add_test(NAME package.deb_install
  COMMAND bash ${package_scripts}/deb_install.sh ${package_deb})
set_tests_properties(package.deb_contents package.deb_lintian package.deb_install PROPERTIES
  FIXTURES_REQUIRED tavrin_deb TIMEOUT 300 RESOURCE_LOCK tavrin_package)
set_tests_properties(package.deb_install PROPERTIES SKIP_RETURN_CODE 77
  RESOURCE_LOCK "tavrin_package;tavrin_port_47811")

# The Windows tree is cross-built apart (make build-windows-tests); without its Tavrin.exe the
# entry says so and fails.
set(TAVRIN_WINDOWS_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/windows CACHE PATH
  "The cross-built Windows build whose programs the Wine entries run")
add_test(NAME package.windows_zip
  COMMAND bash ${package_scripts}/windows_zip.sh ${CMAKE_SOURCE_DIR}/packaging/windows_zip.cmake
    ${TAVRIN_WINDOWS_BUILD_DIR}/Tavrin.exe ${PROJECT_VERSION} ${CMAKE_CURRENT_BINARY_DIR}/zip-test)
set_tests_properties(package.windows_zip PROPERTIES TIMEOUT 120)
