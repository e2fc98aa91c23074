# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged package: adds what
# Debian asks of every package besides the program's own files, the copyright
# file and the changelog, in /usr/share/doc/gaugehost.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/gaugehost")
if(NOT IS_DIRECTORY "${doc}")
  message(FATAL_ERROR "no ${doc} in the staged package")
endif()
# The copyright file in Debian's machine-readable form: every file of the
# package under the project's licence, whose text is LICENSE's from its
# first paragraph on (Debian's name for that text is Expat, the MIT licence).
file(READ "${CPACK_GAUGEHOST_LICENSE}" license)
string(FIND "${license}" "Permission is hereby granted" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${CPACK_GAUGEHOST_LICENSE} does not hold the MIT licence's text")
endif()
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
# Each line of the text indented by one space, an empty line as " .".
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
# The year is the build's (SOURCE_DATE_EPOCH's, when set).
string(TIMESTAMP year "%Y" UTC)
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: gaugehost
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Comment: gaugehost ${CPACK_PACKAGE_VERSION}, the stand-in host for flight-simulator
 panel gauges, and the six gauge modules in /usr/share/gaugehost/gauges,
 released under the MIT licence.

Files: *
Copyright: ${year} ${CPACK_PACKAGE_VENDOR}
License: Expat

License: Expat
 ${license}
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
