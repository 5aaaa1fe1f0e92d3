# Read by cpack for each generator (CPACK_GENERATOR is the one running).

# rpmbuild and the archivers read the build's date from the environment; zip stores local times.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_KELVO_SOURCE_DATE_EPOCH}")
set(ENV{TZ} UTC)

# The install component "files" goes into every Linux package; "deb" and "rpm" hold what differs by family.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL files deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL files rpm)
endif()
