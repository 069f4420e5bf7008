# The tests of the Windows build: the backend's own, the end-to-end cases
# only Windows has, and the program that holds a list as another Windows
# program would. Everything runs under the emulator the toolchain names.
target_sources(shelver_tests PRIVATE
  os/win32_os_test.cc
  tests/win32_run_test.cc
)

# Every test runs in the one Wine session that tests/wine_session.sh starts
# before them and ends after them, in a prefix made when the tests are
# built; its background programs write to wine-session.log.
find_program(SHELVER_WINESERVER NAMES wineserver REQUIRED)
set(shelver_wine_session bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine_session.sh ${SHELVER_WINE}
    ${SHELVER_WINESERVER} ${CMAKE_CURRENT_BINARY_DIR}/wine-session.log)
add_custom_command(OUTPUT wine-prefix.stamp
                   COMMAND ${shelver_wine_session} prepare
                   COMMAND ${CMAKE_COMMAND} -E touch wine-prefix.stamp
                   COMMENT "Making the Wine prefix")
add_custom_target(wine_prefix DEPENDS wine-prefix.stamp)
add_dependencies(shelver_tests wine_prefix)
add_test(NAME Wine.SessionStarts COMMAND ${shelver_wine_session} start)
add_test(NAME Wine.SessionEnds COMMAND ${shelver_wine_session} stop)
set_tests_properties(Wine.SessionStarts PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(Wine.SessionEnds PROPERTIES FIXTURES_CLEANUP wine)
# The test program's cases run in that session. Wine takes the zone of
# every program from the Unix TZ of the tests: New York's, whose rules
# changed in 2007, so that a date shows the rules of its own year.
set(SHELVER_TEST_PROPERTIES ENVIRONMENT "TZ=America/New_York" FIXTURES_REQUIRED wine)

add_executable(hold_file tests/helpers/hold_file.cc)
target_link_options(hold_file PRIVATE -municode)
add_dependencies(shelver_tests hold_file)
target_compile_definitions(shelver_tests PRIVATE SHELVER_HOLD_FILE="$<TARGET_FILE:hold_file>")

# The program needs no DLL beyond those every Windows has.
add_test(NAME Windows.NeedsOnlySystemLibraries
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:shelver>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check-imports.cmake)

# The program on a console of its own, through Wine's terminal console.
add_test(NAME Windows.DrawsOnTheConsoleNotOnStandardOutput
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_console_test.sh ${SHELVER_WINE}
                 $<TARGET_FILE:shelver>)

# The ZIP holds what a sysop needs, and the program runs from it as unpacked.
add_test(NAME Package.ZipUnpacksAndRuns
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_package_test.sh
                 ${CMAKE_CURRENT_BINARY_DIR} ${SHELVER_WINE})
set_tests_properties(Windows.DrawsOnTheConsoleNotOnStandardOutput Package.ZipUnpacksAndRuns
                     PROPERTIES FIXTURES_REQUIRED wine)
