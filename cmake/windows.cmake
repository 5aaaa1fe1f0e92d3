# The Windows build (included by CMakeLists.txt after the modules and kelvo.exe): the release zip and the
# tests, which run under Wine against the Linux build's test server.

# The application manifest (long paths, the UTF-8 code page, the supported versions) as resource 1 of type
# RT_MANIFEST (24), the one Windows reads when the process starts; windres compiles it in.
enable_language(RC)
set(KELVO_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/kelvo.manifest)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/manifest.rc CONTENT "1 24 \"${KELVO_MANIFEST}\"\n")
target_sources(kelvo PRIVATE ${CMAKE_BINARY_DIR}/generated/manifest.rc)
set_property(SOURCE ${CMAKE_BINARY_DIR}/generated/manifest.rc APPEND PROPERTY OBJECT_DEPENDS ${KELVO_MANIFEST})

# ---- Release zip: cpack -G ZIP (in the build directory) ----
install(TARGETS kelvo RUNTIME DESTINATION .)
install(FILES README.md packaging/copyright DESTINATION .)
set(CPACK_GENERATOR ZIP)
include(${CMAKE_CURRENT_LIST_DIR}/package_common.cmake)
set(CPACK_PACKAGE_FILE_NAME "kelvo-${KELVO_VERSION}-windows-x86_64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)  # kelvo-...zip.sha256 beside the zip
set(CPACK_STRIP_FILES ON)
include(CPack)

# The floor kelvo.exe's uploads are measured against (bench/upload_winhttp_floor.sh); never installed.
add_executable(winhttp_upload EXCLUDE_FROM_ALL bench/windows/winhttp_upload.cc)
target_link_libraries(winhttp_upload PRIVATE winhttp)
target_link_options(winhttp_upload PRIVATE -municode)

if(NOT KELVO_TESTS)
  return()
endif()
enable_testing()

# Debian ships GoogleTest as source only for other targets: built here with the cross compiler.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own sources are not written for unity builds.
set(CMAKE_UNITY_BUILD OFF)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set(CMAKE_UNITY_BUILD ${KELVO_UNITY})

# Wine runs in a prefix of its own, with its notices off (they would spoil the standard-error checks). Its
# server is started and the prefix booted once before the tests, with their output detached: Wine's service
# processes otherwise hold CTest's output pipe for seconds after every test.
find_program(KELVO_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
set(KELVO_WINE_ENV WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
add_test(NAME wine_start
         COMMAND ${CMAKE_COMMAND} -E env ${KELVO_WINE_ENV} sh ${CMAKE_SOURCE_DIR}/tests/windows/wine.sh start
                 ${CMAKE_CROSSCOMPILING_EMULATOR} ${KELVO_WINESERVER})
add_test(NAME wine_stop COMMAND ${CMAKE_COMMAND} -E env ${KELVO_WINE_ENV} sh
                                ${CMAKE_SOURCE_DIR}/tests/windows/wine.sh stop ${CMAKE_CROSSCOMPILING_EMULATOR}
                                ${KELVO_WINESERVER})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS windows)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows)

# The Linux build's test server (Debian has no MinGW OpenSSL for TLS), on 127.0.0.1 with TLS; it writes its
# address, certificate and recorded requests into a directory the Windows tests read.
set(KELVO_HOST_TEST_SERVER ${CMAKE_SOURCE_DIR}/build/kelvo-test-server
    CACHE FILEPATH "kelvo-test-server of a Linux build, for the Windows tests")
set(KELVO_WIN_SERVER_DIR ${CMAKE_BINARY_DIR}/test-server)
add_test(NAME win_server_start COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/server.sh start
                                       ${KELVO_WIN_SERVER_DIR} ${KELVO_HOST_TEST_SERVER})
add_test(NAME win_server_stop COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/server.sh stop
                                      ${KELVO_WIN_SERVER_DIR})
set_tests_properties(win_server_start PROPERTIES FIXTURES_SETUP win_server LABELS windows)
set_tests_properties(win_server_stop PROPERTIES FIXTURES_CLEANUP win_server LABELS windows)

# Cases that do not hold on Windows: encryption needs libsodium and libcrypto, which the Windows build lacks
# (it says so instead).
set(KELVO_WINDOWS_SKIPPED EncryptedStringTest.*:EncryptValue.*)

# Each test executable is one CTest test: a Wine start per test case would cost more than the cases.
function(kelvo_wine_test target)
  cmake_parse_arguments(T "" "" "FIXTURES" ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  kelvo_pch(${target} TESTS)
  add_test(NAME ${target} COMMAND ${target} --gtest_filter=-${KELVO_WINDOWS_SKIPPED})
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED "wine;${T_FIXTURES}" LABELS windows
                       ENVIRONMENT "${KELVO_WINE_ENV}")
endfunction()

# Unit tests: those of each module that need neither the test server nor a system header of Linux.
foreach(m platform util log config records client cli)
  file(GLOB tsrcs CONFIGURE_DEPENDS tests/unit/${m}/*.cc)
  set(win_srcs)
  foreach(f ${tsrcs})
    file(STRINGS ${f} linux_only REGEX "#include [<\"](server/|e2e/|commands/harness|unistd|sys/|dlfcn|termios)")
    if(NOT linux_only)
      list(APPEND win_srcs ${f})
    endif()
  endforeach()
  if(win_srcs)
    add_executable(unit_${m} ${win_srcs})
    target_link_libraries(unit_${m} PRIVATE kelvo_${m} ZLIB::ZLIB)
    kelvo_wine_test(unit_${m})
  endif()
endforeach()

# The remote uploads through the real command tree, against the test server above.
file(GLOB win_srcs CONFIGURE_DEPENDS tests/windows/*.cc)
add_executable(windows_tests ${win_srcs})
target_link_libraries(windows_tests PRIVATE kelvo_cli ZLIB::ZLIB ws2_32)
kelvo_wine_test(windows_tests FIXTURES win_server)
set_property(TEST windows_tests APPEND PROPERTY ENVIRONMENT "KELVO_TEST_SERVER_DIR=${KELVO_WIN_SERVER_DIR}")
target_compile_definitions(windows_tests PRIVATE KELVO_BIN="$<TARGET_FILE:kelvo>"
                                                 KELVO_VERSION_STRING="${KELVO_VERSION}")
add_dependencies(windows_tests kelvo)

add_test(NAME windows_zip COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/zip.sh ${CMAKE_BINARY_DIR}
                                  ${CMAKE_CPACK_COMMAND} ${KELVO_VERSION})
set_tests_properties(windows_zip PROPERTIES LABELS windows)
