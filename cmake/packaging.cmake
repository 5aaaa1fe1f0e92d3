# Install rules and the Linux packages: cpack -G DEB and cpack -G RPM in the build directory. Their description
# is cmake/package_common.cmake; the install components say where the two families' layouts differ.
include(${CMAKE_CURRENT_LIST_DIR}/package_common.cmake)

# ---- Changelogs: packaging/changelog.Debian.in, dated like the build, is the only one written ----
string(TIMESTAMP KELVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.Debian.in ${KELVO_DOCS_DIR}/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${KELVO_DOCS_DIR}/changelog.Debian.gz
  COMMAND gzip -9nf -k ${KELVO_DOCS_DIR}/changelog.Debian
  DEPENDS ${KELVO_DOCS_DIR}/changelog.Debian)
add_custom_target(kelvo-changelog DEPENDS ${KELVO_DOCS_DIR}/changelog.Debian.gz)
add_dependencies(kelvo-docs kelvo-changelog)

# The RPM's %changelog, converted from it: "* Fri Dec 18 2026 Name <mail> - 2026.12.0-1" and "- " items.
file(STRINGS ${KELVO_DOCS_DIR}/changelog.Debian debian_lines)
set(rpm_changelog "")
set(entry_items "")
foreach(line IN LISTS debian_lines)
  if(line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
    set(entry_version "${CMAKE_MATCH_1}")
    set(entry_items "")
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND entry_items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)$")
    string(APPEND entry_items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.*)  ([A-Z][a-z][a-z]), 0?([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} "
                                "${CMAKE_MATCH_1} - ${entry_version}\n${entry_items}\n")
  endif()
endforeach()
string(STRIP "${rpm_changelog}" rpm_changelog)
file(WRITE ${KELVO_DOCS_DIR}/changelog.rpm "${rpm_changelog}\n")

# ---- Install layout (cmake --install build --prefix /usr, DESTDIR honoured) ----
# Components: "files" in every package; "deb" and "rpm" where the families differ. A plain install gets the
# Debian layout, as before; cpack picks per package (cmake/cpack_generator.cmake).
include(GNUInstallDirs)
# Directories are 0755 whatever the umask of the one who builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(KELVO_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(KELVO_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# Debian's zsh reads vendor-completions; Fedora's and RHEL's read only site-functions.
set(KELVO_ZSH_COMPLETION_DIR_DEB ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
set(KELVO_ZSH_COMPLETION_DIR_RPM ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)

# The trial server ships beside the tool, to try it without a server.
install(TARGETS kelvo kelvo-trial-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT files)
install(FILES ${KELVO_DOCS_DIR}/kelvo.1.gz ${KELVO_DOCS_DIR}/kelvo-trial-server.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT files)
install(FILES ${KELVO_DOCS_DIR}/kelvo.bash DESTINATION ${KELVO_BASH_COMPLETION_DIR} RENAME kelvo COMPONENT files)
install(FILES ${KELVO_DOCS_DIR}/kelvo.fish DESTINATION ${KELVO_FISH_COMPLETION_DIR} COMPONENT files)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT files)
install(FILES ${KELVO_DOCS_DIR}/_kelvo DESTINATION ${KELVO_ZSH_COMPLETION_DIR_DEB} COMPONENT deb)
install(FILES ${KELVO_DOCS_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb)
install(FILES ${KELVO_DOCS_DIR}/_kelvo DESTINATION ${KELVO_ZSH_COMPLETION_DIR_RPM} COMPONENT rpm EXCLUDE_FROM_ALL)

# ---- Packages ----
find_program(KELVO_RPMBUILD rpmbuild)
if(KELVO_RPMBUILD)
  set(CPACK_GENERATOR DEB RPM)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the chosen components, named as if there were none.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(deb_depends)
set(deb_recommends)
set(rpm_requires)
set(rpm_recommends)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(rpm_abi "()(64bit)")  # how rpm names a 64-bit library's capability
else()
  set(rpm_abi "")
endif()
foreach(strength REQUIRED RECOMMENDED)
  foreach(entry IN LISTS KELVO_PACKAGE_LOADED_${strength})
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 soname)
    list(GET entry 1 debian_package)
    if(strength STREQUAL REQUIRED)
      list(APPEND deb_depends ${debian_package})
      list(APPEND rpm_requires "${soname}${rpm_abi}")
    else()
      list(APPEND deb_recommends ${debian_package})
      list(APPEND rpm_recommends "${soname}${rpm_abi}")
    endif()
  endforeach()
endforeach()

# .deb: kelvo_2026.12.0-1_amd64.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME kelvo)
set(CPACK_DEBIAN_PACKAGE_VERSION "${KELVO_PACKAGE_UPSTREAM_VERSION}")
if(KELVO_PACKAGE_RELEASE)
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${KELVO_PACKAGE_RELEASE}")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libraries the binaries link, via dpkg-shlibdeps
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${deb_depends}")
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS "${deb_recommends}")

# .rpm: kelvo-2026.12.0-1.x86_64.rpm
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_NAME kelvo)
set(CPACK_RPM_PACKAGE_VERSION "${KELVO_PACKAGE_UPSTREAM_VERSION}")
if(KELVO_PACKAGE_RELEASE)
  set(CPACK_RPM_PACKAGE_RELEASE "${KELVO_PACKAGE_RELEASE}")
else()
  set(CPACK_RPM_PACKAGE_RELEASE 1)  # an RPM always has one
endif()
set(CPACK_RPM_PACKAGE_LICENSE "${KELVO_PACKAGE_LICENSE}")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_URL "${KELVO_PACKAGE_HOMEPAGE}")
# RPM summaries start with a capital letter; Debian's short descriptions need not.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE ${KELVO_DOCS_DIR}/changelog.rpm)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)  # the shells and man look in /usr only
# rpm computes the C and C++ runtime and the linked libraries from the binaries; the loaded ones are added.
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)  # executables only: nothing for other packages to require
string(REPLACE ";" ", " CPACK_RPM_PACKAGE_REQUIRES "${rpm_requires}")
string(REPLACE ";" ", " rpm_recommends "${rpm_recommends}")
# The package owns its files and its documentation directory, no directory of the system or of the shells
# (owning /usr/share/man would conflict with RHEL's filesystem package): none of the ones it installs into.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION)
foreach(dir ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${KELVO_BASH_COMPLETION_DIR}
        ${KELVO_ZSH_COMPLETION_DIR_RPM} ${KELVO_FISH_COMPLETION_DIR})
  while(dir)
    list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${CPACK_PACKAGING_INSTALL_PREFIX}/${dir})
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION)
set(CPACK_RPM_DEFAULT_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
# CMake 3.25 writes Suggests but neither Recommends nor Packager: these lines land in the header of the build
# recipe CPack hands to rpmbuild, where any tag may stand. The rest keeps the time of building and the build machine out of the package, the binaries as cpack
# stripped them (the .deb's bytes: rpmbuild's own stripping would drop more), and the build-ID links in
# /usr/lib/.build-id, which the .deb does not have, out of it.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
  "Recommends: ${rpm_recommends}\n"
  "Packager: ${KELVO_PACKAGE_MAINTAINER}\n"
  "%define __spec_install_post /bin/true\n"
  "%define use_source_date_epoch_as_buildtime 1\n"
  "%define clamp_mtime_to_source_date_epoch 1\n"
  "%define _buildhost reproducible\n"
  "%define _build_id_links none")
include(CPack)

# ---- Tests of the installed files and the packages: real shells, man, cpack, dpkg-deb, lintian, rpm ----
# Not in the sanitizer build: a package of an instrumented binary is no package anyone installs (nor does its
# runtime keep to the C library floor).
if(KELVO_TESTS AND NOT KELVO_SANITIZE)
  add_executable(install_tests tests/install/install_test.cc tests/e2e/harness.cc)
  target_link_libraries(install_tests PRIVATE kelvo_cli kelvo_test_server GTest::gtest GTest::gtest_main)
  target_include_directories(install_tests PRIVATE tests src)
  kelvo_pch(install_tests TESTS)
  kelvo_test_definitions(install_tests)
  target_compile_definitions(install_tests PRIVATE
    KELVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KELVO_TRIAL_SERVER_BIN="$<TARGET_FILE:kelvo-trial-server>"
    CMAKE_COMMAND="${CMAKE_COMMAND}"
    CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")
  add_dependencies(install_tests kelvo-docs kelvo-trial-server)
  gtest_discover_tests(install_tests DISCOVERY_MODE PRE_TEST TEST_FILTER -PackageTest.*
                       PROPERTIES LABELS install)
  # The package cases share one process: its fixture runs cpack twice, which they all read.
  add_test(NAME install_packages COMMAND install_tests --gtest_filter=PackageTest.*)
  set_tests_properties(install_packages PROPERTIES LABELS install TIMEOUT 900)
endif()
