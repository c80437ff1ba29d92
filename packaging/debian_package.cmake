# The Debian package (cpack -G DEB in a Linux build tree): the program in /usr/lib/tavrin, which
# stays read-only to it, the `tavrin` command, the desktop entry and icons, the polkit action that
# names the program for pkexec, and the maintainer scripts that give it /var/lib/tavrin and end
# it before its files go.
set(tavrin_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(tavrin_package_staging ${CMAKE_BINARY_DIR}/package-files)

install(TARGETS tavrin RUNTIME DESTINATION lib/tavrin)
install(FILES ${tavrin_packaging}/linux/packaged DESTINATION lib/tavrin)

# /usr/bin/tavrin is a relative link, so /proc/self/exe (and pkexec's check) name the real file.
file(MAKE_DIRECTORY ${tavrin_package_staging})
file(CREATE_LINK ../lib/tavrin/tavrin ${tavrin_package_staging}/tavrin SYMBOLIC)
install(FILES ${tavrin_package_staging}/tavrin DESTINATION bin)

install(FILES ${tavrin_packaging}/linux/tavrin.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/art/icon.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME tavrin.svg)
foreach(size 16 32 48)
  install(FILES ${tavrin_packaging}/icons/${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME tavrin.png)
endforeach()
foreach(size 256 512)
  install(FILES ${CMAKE_SOURCE_DIR}/ui/icons/${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME tavrin.png)
endforeach()
install(FILES ${tavrin_packaging}/linux/org.tavrin.run.policy DESTINATION share/polkit-1/actions)

# Documentation as Debian wants it: the copyright file (the notices), the changelog and the
# manual page compressed without a time stamp.
include(${tavrin_packaging}/notices.cmake)
tavrin_write_notices(${tavrin_package_staging}/THIRD-PARTY-NOTICES linux ${PROJECT_VERSION})
tavrin_write_notices(${tavrin_package_staging}/copyright debian-copyright ${PROJECT_VERSION})
configure_file(${tavrin_packaging}/linux/changelog.in ${tavrin_package_staging}/changelog @ONLY)
configure_file(${tavrin_packaging}/linux/tavrin.1.in ${tavrin_package_staging}/tavrin.1 @ONLY)
find_program(TAVRIN_GZIP gzip REQUIRED)
foreach(doc changelog tavrin.1)
  execute_process(COMMAND ${TAVRIN_GZIP} -9nf -k ${doc}
    WORKING_DIRECTORY ${tavrin_package_staging} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${tavrin_package_staging}/THIRD-PARTY-NOTICES DESTINATION share/doc/tavrin)
install(FILES ${tavrin_package_staging}/copyright DESTINATION share/doc/tavrin)
install(FILES ${tavrin_package_staging}/changelog.gz DESTINATION share/doc/tavrin)
install(FILES ${tavrin_package_staging}/tavrin.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(TAVRIN_PACKAGE_MAINTAINER "Tavrin developers <tavrin@users.noreply.github.com>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${TAVRIN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVRIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual LAN for LAN-only games, driving EasyTier")
set(CPACK_PACKAGE_DESCRIPTION "Tavrin puts friends into one virtual LAN so that games that only play over a
local network can be played over the internet: one player creates a room and
gets a six-character code, the others type it in.

Tavrin carries no traffic itself: it downloads, verifies and drives the
open-source mesh VPN EasyTier, and shows its own page in an app window. It
needs root rights to create the virtual network adapter and asks for them
through pkexec.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# The libraries the program links come from dpkg-shlibdeps; libcurl is loaded by name when a
# download starts, and pkexec is how a player's start gets its root rights.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, pkexec")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | www-browser, libnotify-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${tavrin_packaging}/linux/postinst ${tavrin_packaging}/linux/prerm ${tavrin_packaging}/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
