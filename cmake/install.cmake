# Installing the program as a Linux desktop program: the executable, its
# desktop entry and its icon in the places a desktop looks, and a Debian
# package of the same files (cpack -G DEB).
include(GNUInstallDirs)

# The icon is drawn once as SVG; the fixed sizes that older menus and
# panels ask for are rendered from it at build time.
find_program(KARVEX_RSVG_CONVERT rsvg-convert REQUIRED)
set(karvex_icon_svg ${CMAKE_SOURCE_DIR}/assets/desktop/karvex.svg)
set(karvex_icon_dir ${CMAKE_BINARY_DIR}/icons/hicolor)
set(karvex_icon_pngs)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${karvex_icon_dir}/${size}x${size}/apps/karvex.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${karvex_icon_dir}/${size}x${size}/apps
    COMMAND ${KARVEX_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${karvex_icon_svg}
    DEPENDS ${karvex_icon_svg}
    COMMENT "Rendering the ${size}px icon"
    VERBATIM)
  list(APPEND karvex_icon_pngs ${png})
endforeach()
add_custom_target(karvex_icons ALL DEPENDS ${karvex_icon_pngs})
# Whoever builds the program can install it.
add_dependencies(karvex karvex_icons)

install(TARGETS karvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The debug build's executable is about a gigabyte, much of it debug
# information no installation uses; the symbol table stays, so that a crash
# report still names its functions.
if(CMAKE_STRIP)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/karvex\" COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/karvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${karvex_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${karvex_icon_dir} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_PACKAGE_NAME karvex)
set(CPACK_PACKAGE_VENDOR "Karvex")
set(CPACK_PACKAGE_CONTACT "Karvex developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Station logbook for radio amateurs")
set(CPACK_PACKAGE_DESCRIPTION "Karvex keeps the contacts of an amateur radio station in a local or
shared logbook, follows and controls the radio, and exchanges contacts with
other station programs and the online logbooks. Its whole user interface is
one web page in an embedded browser.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
# The executable is large: zstd on several threads packs it in a fraction
# of gzip's time (dpkg reads zstd since Debian 12).
set(CPACK_DEBIAN_COMPRESSION_TYPE zstd)
set(CPACK_THREADS 4)
# The dependencies are the run-time libraries the executable links,
# found by dpkg-shlibdeps rather than listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
