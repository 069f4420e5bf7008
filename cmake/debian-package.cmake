# The Debian package, laid out as Debian's policy wants it.
install(TARGETS shelver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's layout: the manual page and the changelog compressed with
# gzip -9n (no name, no time stamp), so that the package is reproducible.
find_program(GZIP gzip)
set(shelver_docs ${CMAKE_CURRENT_SOURCE_DIR}/doc/shelver.1 ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog)
if(GZIP)
  set(shelver_docs_gz ${CMAKE_CURRENT_BINARY_DIR}/shelver.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  foreach(source packed IN ZIP_LISTS shelver_docs shelver_docs_gz)
    add_custom_command(OUTPUT ${packed}
                       COMMAND ${GZIP} -9n -c ${source} > ${packed}
                       DEPENDS ${source})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${shelver_docs_gz})
  list(GET shelver_docs_gz 0 manual_page)
  list(GET shelver_docs_gz 1 changelog)
else()
  list(GET shelver_docs 0 manual_page)
  list(GET shelver_docs 1 changelog)
endif()
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licence is in the copyright file, as Debian wants it.
install(FILES ${changelog} doc/copyright README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/SHELVER.CFG examples/area/upload.dsc examples/nightly.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shelver)
set(CPACK_PACKAGE_CONTACT "The shelver developers <shelver@example.org>")
set(CPACK_PACKAGE_DESCRIPTION
    "SHELVER takes the files that wait in a bulletin-board upload directory, each
described by an entry in a PCBoard-style description list, runs an optional
command on each (a virus scan, say), copies it into the file area with its
date and time, and appends its entry, rewritten with the file's real name,
size and date, to the area's description list.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
