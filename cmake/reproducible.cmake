# Reproducible builds: one commit built twice, in any directory, gives the same binaries and packages.
#
# Every time stamp that reaches a binary or a package (the version line's build date, the changelogs, the file
# times in the archives, the RPM's build time) is SOURCE_DATE_EPOCH when it is set, as Debian's
# reproducible-builds tooling sets it; else the date of the checked-out commit; outside a Git checkout, the
# time of configuration. string(TIMESTAMP) reads the variable from the environment, so it is put there.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KELVO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT KELVO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR
            "SOURCE_DATE_EPOCH must be a number of seconds since 1970, not \"${KELVO_SOURCE_DATE_EPOCH}\"")
  endif()
else()
  set(KELVO_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only a checkout of this tree counts, not one the tree was unpacked into.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${CMAKE_SOURCE_DIR}" here)
    endif()
    if(status EQUAL 0 AND top STREQUAL here)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                      OUTPUT_VARIABLE KELVO_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT KELVO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP KELVO_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${KELVO_SOURCE_DATE_EPOCH}")
endif()
string(TIMESTAMP KELVO_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)

# No path of the source or build tree in the binaries (file names in messages and debug information, which
# the build ID covers). The build tree is the more specific prefix when it lies inside the source tree; the
# compiler tries the last option first.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()
# MinGW's linker writes the time of linking into the executable's header unless told not to.
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
