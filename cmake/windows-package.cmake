# The Windows release: one ZIP holding the program, its manual as plain
# text, the README, the licence where there is one, and the example
# settings file, all at the top of the archive.
find_program(SHELVER_GROFF groff REQUIRED)
set(manual_text ${CMAKE_CURRENT_BINARY_DIR}/shelver.txt)
add_custom_command(OUTPUT ${manual_text}
  COMMAND ${SHELVER_GROFF} -man -Tutf8 -P -cbou ${CMAKE_CURRENT_SOURCE_DIR}/doc/shelver.1 > ${manual_text}
  DEPENDS doc/shelver.1
  VERBATIM)
add_custom_target(manual_text ALL DEPENDS ${manual_text})

install(TARGETS shelver RUNTIME DESTINATION .)
install(FILES ${manual_text} README.md examples/SHELVER.CFG DESTINATION .)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  install(FILES LICENSE DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME shelver)
set(CPACK_PACKAGE_FILE_NAME shelver-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
