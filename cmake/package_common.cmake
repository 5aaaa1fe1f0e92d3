# What every package shares, written once: the .deb and the .rpm (cmake/packaging.cmake) and the Windows zip
# (cmake/windows.cmake) include this file.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VERSION "${KELVO_VERSION}")
set(CPACK_PACKAGE_VENDOR "The kelvo authors")
set(KELVO_PACKAGE_MAINTAINER "kelvo maintainers <kelvo-maintainers@example.org>"
    CACHE STRING "Maintainer of the packages")
set(KELVO_PACKAGE_HOMEPAGE "https://kelvo.example.org/" CACHE STRING "Home page named by the packages")
set(CPACK_PACKAGE_CONTACT "${KELVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KELVO_PACKAGE_HOMEPAGE}")
# packaging/copyright grants no public licence.
set(KELVO_PACKAGE_LICENSE Proprietary)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "administrative command-line tool of the Vorlan Vozezez Uzeduzo server")
# Lines under 80 columns, as Debian and rpmlint ask of a long description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kelvo manages the package repositories of a Vorlan Vozezez Uzeduzo server:\n"
  "repositories and sources, package uploads, synchronisations, Git builders,\n"
  "binary builds, API tokens and server operations. It talks to the server over\n"
  "the server's Unix-domain socket or, for package uploads, over HTTP(S) with an\n"
  "API token.\n"
  "\n"
  "The package includes the manual page kelvo(1) and completions for bash, zsh\n"
  "and fish, and kelvo-trial-server(1), a stand-in server to try kelvo on.")

# KELVO_VERSION is upstream-release, e.g. 2026.12.0-1: version 2026.12.0, release (package revision) 1.
if(KELVO_VERSION MATCHES "^(.*)-([^-]+)$")
  set(KELVO_PACKAGE_UPSTREAM_VERSION "${CMAKE_MATCH_1}")
  set(KELVO_PACKAGE_RELEASE "${CMAKE_MATCH_2}")
else()
  set(KELVO_PACKAGE_UPSTREAM_VERSION "${KELVO_VERSION}")
  set(KELVO_PACKAGE_RELEASE "")
endif()

# Libraries kelvo loads on first use, as shared-object name and Debian package: the linker does not record
# them, so neither dpkg-shlibdeps nor rpm's dependency generator can find them. zlib checks uploads and
# libcrypto serves encryption beside libsodium; libsodium only serves `encrypt` and encrypted configuration
# values (on RHEL it comes from EPEL), libcurl only remote servers: those two are recommended, not required.
set(KELVO_PACKAGE_LOADED_REQUIRED libz.so.1=zlib1g libcrypto.so.3=libssl3)
set(KELVO_PACKAGE_LOADED_RECOMMENDED libsodium.so.23=libsodium23 libcurl.so.4=libcurl4)

# Time stamps: cpack puts the build's date (cmake/reproducible.cmake) on every staged file and into the
# environment of the tools it runs, which makes two runs on one build give the same bytes.
set(CPACK_KELVO_SOURCE_DATE_EPOCH "${KELVO_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_file_times.cmake)
