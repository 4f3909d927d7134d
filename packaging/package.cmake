# The desktop client as a Debian package (`make deb`, packaging/build_deb.sh): the product binary,
# its desktop entry, icons, AppStream metainfo and manual page. Depends comes from the libraries
# the binary links (dpkg-shlibdeps) plus tor, which the application starts.
set(HUSHBOX_APP_ID app.hushbox.desktop)
set(PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging)
set(PACKAGING_OUTPUT ${CMAKE_BINARY_DIR}/packaging)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP_EXECUTABLE gzip REQUIRED)

# The hand-kept release notes must announce the version being built.
file(STRINGS ${PACKAGING_SOURCE}/${HUSHBOX_APP_ID}.metainfo.xml newest_release REGEX "<release " LIMIT_COUNT 1)
file(STRINGS ${PACKAGING_SOURCE}/changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_release MATCHES "version=\"${PROJECT_VERSION}\"" OR NOT newest_entry MATCHES "^hushbox \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog and packaging/${HUSHBOX_APP_ID}.metainfo.xml must start with a "
                      "release of version ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PACKAGING_SOURCE}/${HUSHBOX_APP_ID}.metainfo.xml ${PACKAGING_SOURCE}/changelog)

# Every PNG size of the hicolor theme is rendered from the one SVG mark.
set(package_files)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(folder ${PACKAGING_OUTPUT}/icons/hicolor/${size}x${size}/apps)
  add_custom_command(
    OUTPUT ${folder}/${HUSHBOX_APP_ID}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${folder}/${HUSHBOX_APP_ID}.png
            ${PACKAGING_SOURCE}/hushbox.svg
    DEPENDS ${PACKAGING_SOURCE}/hushbox.svg
    VERBATIM)
  list(APPEND package_files ${folder}/${HUSHBOX_APP_ID}.png)
endforeach()

# Debian keeps manual pages and changelogs gzipped without name or time stamp, so builds repeat.
function(gzip_for_debian source output)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${GZIP_EXECUTABLE} -9 --no-name --stdout ${source} > ${output}
    DEPENDS ${source})
endfunction()
configure_file(${PACKAGING_SOURCE}/hushbox.1.in ${PACKAGING_OUTPUT}/man/hushbox.1 @ONLY)
gzip_for_debian(${PACKAGING_OUTPUT}/man/hushbox.1 ${PACKAGING_OUTPUT}/man/hushbox.1.gz)
gzip_for_debian(${PACKAGING_SOURCE}/changelog ${PACKAGING_OUTPUT}/doc/changelog.gz)
list(APPEND package_files ${PACKAGING_OUTPUT}/man/hushbox.1.gz ${PACKAGING_OUTPUT}/doc/changelog.gz)
add_custom_target(hushbox_package_files DEPENDS ${package_files})

install(TARGETS hushbox RUNTIME DESTINATION bin COMPONENT client)
install(FILES ${PACKAGING_SOURCE}/${HUSHBOX_APP_ID}.desktop DESTINATION share/applications COMPONENT client)
install(FILES ${PACKAGING_SOURCE}/${HUSHBOX_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT client)
install(FILES ${PACKAGING_SOURCE}/hushbox.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${HUSHBOX_APP_ID}.svg COMPONENT client)
install(DIRECTORY ${PACKAGING_OUTPUT}/icons/ DESTINATION share/icons COMPONENT client)
install(FILES ${PACKAGING_OUTPUT}/man/hushbox.1.gz DESTINATION share/man/man1 COMPONENT client)
install(FILES ${PACKAGING_SOURCE}/copyright ${PACKAGING_OUTPUT}/doc/changelog.gz DESTINATION share/doc/hushbox COMPONENT client)

# Packaging builds only what it installs (packaging/build_deb.sh names the targets), not every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(${CMAKE_CURRENT_LIST_DIR}/services/services.cmake)
set(CPACK_GENERATOR DEB)
# This configuration packs the client's files only; the services have their own (services/services.cmake).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};hushbox;client;/")
set(CPACK_PACKAGE_NAME hushbox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Hushbox developers <developers@hushbox.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://hushbox.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS tor)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "end-to-end encrypted mail over Tor
Hushbox is a desktop mail client in which every message is end-to-end
encrypted and every recipient key is checked against a key-transparency
directory before use. Keys stay in a vault sealed with the user's recovery
phrase; mail travels through a relay that is a Tor onion service.")
include(CPack)
