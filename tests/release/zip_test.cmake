# cmake -DSOURCE_DIR=<tree> -DGAU_DIR=<build/gau> -DVERSION=<x.y.z>
#       -DSCRATCH=<dir> -P zip_test.cmake
#
# The gauges' download as a panel builder unpacks it: one folder holding
# the built modules, INSTALL.txt, the project's LICENSE and SHA256SUMS, whose
# sums verify (sha256sum -c); INSTALL.txt names the licence, every module with
# its gauge and every variable each gauge reads; and a changed file no longer
# verifies.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR GAU_DIR VERSION SCRATCH)
  if(NOT ${var})
    message(FATAL_ERROR "set ${var}")
  endif()
endforeach()
include(${SOURCE_DIR}/cmake/gauge_list.cmake)
gauge_list(names ${SOURCE_DIR})
file(REMOVE_RECURSE ${SCRATCH})
set(zip ${SCRATCH}/gauges-${VERSION}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DGAU_DIR=${GAU_DIR}
    -DVERSION=${VERSION} -DSTAGING=${SCRATCH}/staging -DOUTPUT=${zip}
    -P ${SOURCE_DIR}/release/gauges_zip.cmake
  RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "making the zip failed:\n${log}")
endif()
file(MAKE_DIRECTORY ${SCRATCH}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${SCRATCH}/unpacked
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${zip} does not unpack")
endif()

set(folder ${SCRATCH}/unpacked/gauges-${VERSION})
set(expected INSTALL.txt LICENSE SHA256SUMS)
foreach(name IN LISTS names)
  list(APPEND expected ${name}.gau)
endforeach()
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${SCRATCH}/unpacked ${SCRATCH}/unpacked/*)
list(TRANSFORM expected PREPEND gauges-${VERSION}/ OUTPUT_VARIABLE expected_paths)
list(SORT found)
list(SORT expected_paths)
if(NOT found STREQUAL expected_paths)
  message(FATAL_ERROR "the zip holds ${found}, not ${expected_paths}")
endif()

foreach(name IN LISTS names)
  file(SHA256 ${folder}/${name}.gau zipped)
  file(SHA256 ${GAU_DIR}/${name}.gau built)
  if(NOT zipped STREQUAL built)
    message(FATAL_ERROR "the zip's ${name}.gau differs from ${GAU_DIR}/${name}.gau")
  endif()
endforeach()

file(SHA256 ${folder}/LICENSE zipped)
file(SHA256 ${SOURCE_DIR}/LICENSE licence)
if(NOT zipped STREQUAL licence)
  message(FATAL_ERROR "the zip's LICENSE differs from ${SOURCE_DIR}/LICENSE")
endif()

# The sums verify, and name every other file.
execute_process(COMMAND sha256sum --strict -c SHA256SUMS WORKING_DIRECTORY ${folder}
  RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "sha256sum -c SHA256SUMS fails:\n${log}")
endif()
foreach(member IN LISTS expected)
  if(NOT member STREQUAL "SHA256SUMS" AND NOT log MATCHES "(^|\n)${member}: OK")
    message(FATAL_ERROR "SHA256SUMS does not check ${member}:\n${log}")
  endif()
endforeach()
# One changed byte is caught.
file(APPEND ${folder}/INSTALL.txt " ")
execute_process(COMMAND sha256sum --strict -c SHA256SUMS WORKING_DIRECTORY ${folder}
  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
if(NOT failed)
  message(FATAL_ERROR "sha256sum -c passes a changed INSTALL.txt")
endif()

# INSTALL.txt: the licence in one line, a row per module naming its file,
# module and gauge, and every variable each gauge reads.
file(READ ${folder}/INSTALL.txt text)
if(NOT text MATCHES "\n[^\n]*MIT licence[^\n]*LICENSE[^\n]*\n")
  message(FATAL_ERROR "INSTALL.txt has no line naming the MIT licence and LICENSE:\n${text}")
endif()
foreach(name IN LISTS names)
  file(READ ${SOURCE_DIR}/gauges/${name}/gauge.json json)
  string(JSON gauge GET "${json}" gauge)
  if(NOT text MATCHES "\n  ${name}\\.gau +${name} +${gauge} ")
    message(FATAL_ERROR "INSTALL.txt has no row for ${name}.gau holding ${gauge}:\n${text}")
  endif()
  string(JSON count LENGTH "${json}" variables)
  math(EXPR last "${count} - 1")
  string(REGEX MATCH "\n  ${gauge} \\(${name}\\.gau\\)\n(    [^\n]*\n)+" section "${text}")
  foreach(i RANGE ${last})
    string(JSON id GET "${json}" variables ${i} id)
    if(NOT section MATCHES "\n    ${id} ")
      message(FATAL_ERROR "INSTALL.txt does not list variable ${id} under ${gauge}:\n${text}")
    endif()
  endforeach()
endforeach()
message(STATUS "the zip unpacks and its checksums verify")
file(REMOVE_RECURSE ${SCRATCH})
