# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged package: adds what
# Debian asks of every package besides the program's own files, the copyright
# file and the changelog, in /usr/share/doc/gaugehost.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/gaugehost")
if(NOT IS_DIRECTORY "${doc}")
  message(FATAL_ERROR "no ${doc} in the staged package")
endif()
string(TIMESTAMP year "%Y" UTC)
file(WRITE "${doc}/copyright"
"gaugehost ${CPACK_PACKAGE_VERSION}, the stand-in host for flight-simulator panel gauges,
and the six gauge modules in /usr/share/gaugehost/gauges.

Copyright ${year} ${CPACK_PACKAGE_VENDOR}

No license has been chosen for this program and these modules yet; until
one is, the developers keep all rights.
")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
"gaugehost (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * gaugehost ${CPACK_PACKAGE_VERSION} and the six gauge modules, as the
    project's version ${CPACK_PACKAGE_VERSION} builds them.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${doc}/changelog")
endif()
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
