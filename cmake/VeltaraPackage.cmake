# The Debian package, built from this build folder with `cpack -G DEB` (scripts/package.sh).
#
# The application folder goes to /opt/veltara exactly as `cmake --install` lays it out (the
# shell, binaries/ with the backend, backend.manifest.json, icons/). Around it, the "desktop"
# component adds what the system needs to find the application: /usr/bin/veltara, the desktop
# entry, the AppStream metadata, the hicolor icons, the manual page and the Debian documentation
# files. That component is excluded from a plain `cmake --install`, which therefore never writes
# outside its prefix; only the package carries it.
set(pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_bin ${CMAKE_BINARY_DIR}/packaging)
set(app_id com.veltara.app)

# Compressed documentation, as Debian's policy wants it (gzip -9n: no name, no time stamp).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(pkg_gz)
foreach(pair "veltara.1=veltara.1.gz" "changelog=changelog.gz")
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 source)
  list(GET parts 1 target)
  add_custom_command(
    OUTPUT ${pkg_bin}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_bin}
    COMMAND sh -c "${GZIP_PROGRAM} -9n -c '${pkg_src}/${source}' > '${pkg_bin}/${target}'"
    DEPENDS ${pkg_src}/${source}
    VERBATIM)
  list(APPEND pkg_gz ${pkg_bin}/${target})
endforeach()
add_custom_target(veltara_package_files ALL DEPENDS ${pkg_gz})

set(desktop COMPONENT desktop EXCLUDE_FROM_ALL)
install(FILES ${pkg_src}/${app_id}.desktop DESTINATION /usr/share/applications ${desktop})
install(FILES ${pkg_src}/${app_id}.metainfo.xml DESTINATION /usr/share/metainfo ${desktop})
foreach(entry ${VELTARA_ICON_SIZES})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 name)
  # 128x128@2x.png is the 128x128@2 folder's icon.
  string(REPLACE "@2x" "@2" folder ${name})
  install(FILES ${VELTARA_ICON_DIR}/${name}.png
    DESTINATION /usr/share/icons/hicolor/${folder}/apps RENAME ${app_id}.png ${desktop})
endforeach()
install(FILES ${VELTARA_ICON_SVG}
  DESTINATION /usr/share/icons/hicolor/scalable/apps RENAME ${app_id}.svg ${desktop})
install(FILES ${pkg_bin}/veltara.1.gz DESTINATION /usr/share/man/man1 ${desktop})
install(FILES ${pkg_bin}/changelog.gz DESTINATION /usr/share/doc/veltara ${desktop})
install(FILES ${pkg_src}/copyright DESTINATION /usr/share/doc/veltara ${desktop})
install(FILES ${pkg_src}/lintian-overrides DESTINATION /usr/share/lintian/overrides
  RENAME veltara ${desktop})
# The command on the PATH: an absolute link, since it crosses from /usr to /opt.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/usr/bin\")
  file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/veltara\" \"\$ENV{DESTDIR}/usr/bin/veltara\" SYMBOLIC)"
  ${desktop})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Veltara)
set(CPACK_PACKAGE_CONTACT "Veltara packaging <packaging@veltara.example>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/veltara)
set(CPACK_INSTALL_PREFIX /opt/veltara)
# Absolute destinations (the desktop component) land in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# One package holding the application folder and the desktop integration.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shell runs the pages' web processes in WebKit's sandbox, which needs these two programs,
# and tries bubblewrap itself before the first window. Depends rather than Recommends: Debian's
# WebKitGTK already depends on both, so leaving them out saves nothing, and this package should
# not lean on another's dependency list for a program it runs itself.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap (>= 0.3.1), xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg_src}/postrm)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "laboratory application for isotopic analysis and geochemistry")
# The synopsis comes from the summary; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Veltara is a laboratory application for isotopic analysis, geochemistry and
sample traceability. Its interface is a web application served by a local
backend on the loopback interface; this desktop shell verifies and starts the
backend and shows its interface in GTK and WebKitGTK windows, with a native
menu bar, a tray icon, detached panel windows and the QEL modelling tool.

For now this package ships the substitute backend, a small demonstration
server, as the application's backend; the real backend replaces it in the
application folder once it is packaged.")
include(CPack)
