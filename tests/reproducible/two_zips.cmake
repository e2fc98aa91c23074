# cmake -DSOURCE_DIR=<tree> -DGAU_DIR=<build/gau> -DVERSION=<x.y.z>
#       -DSCRATCH=<dir> -P two_zips.cmake
#
# The gauges' download made twice is the same byte for byte, the second time
# from copies of the modules with another time and mode, in a folder of
# another name, under another time zone, and carries the licence. The release
# target runs the same script.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR GAU_DIR VERSION SCRATCH)
  if(NOT ${var})
    message(FATAL_ERROR "set ${var}")
  endif()
endforeach()
include(${SOURCE_DIR}/cmake/gauge_list.cmake)
gauge_list(names ${SOURCE_DIR})
file(REMOVE_RECURSE ${SCRATCH})

set(copies ${SCRATCH}/modules-copied-elsewhere)
file(MAKE_DIRECTORY ${copies})
foreach(name IN LISTS names)
  file(COPY_FILE ${GAU_DIR}/${name}.gau ${copies}/${name}.gau)
  file(CHMOD ${copies}/${name}.gau PERMISSIONS OWNER_READ OWNER_WRITE)
  file(TOUCH ${copies}/${name}.gau)
endforeach()

set(zips "")
foreach(run first second)
  if(run STREQUAL "first")
    set(modules ${GAU_DIR})
    set(zone UTC)
  else()
    set(modules ${copies})
    set(zone America/Los_Angeles)
  endif()
  set(zip ${SCRATCH}/${run}/gauges-${VERSION}.zip)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=${zone}
      ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DGAU_DIR=${modules}
      -DVERSION=${VERSION} -DSTAGING=${SCRATCH}/${run}/staging-${run} -DOUTPUT=${zip}
      -P ${SOURCE_DIR}/release/gauges_zip.cmake
    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(failed)
    message(FATAL_ERROR "making the zip (${run}) failed:\n${log}")
  endif()
  list(APPEND zips ${zip})
endforeach()

list(GET zips 0 reference)
file(SHA256 ${reference} first_hash)
foreach(zip IN LISTS zips)
  file(SHA256 ${zip} hash)
  if(NOT hash STREQUAL first_hash)
    message(FATAL_ERROR "${zip} differs from ${reference}")
  endif()
endforeach()
# The licence travels with the modules, as the zip's listing shows.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${reference}
  RESULT_VARIABLE failed OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
if(failed OR NOT listing MATCHES "(^|\n)gauges-${VERSION}/LICENSE\n")
  message(FATAL_ERROR "${reference} holds no gauges-${VERSION}/LICENSE:\n${listing}")
endif()
message(STATUS "gauges-${VERSION}.zip ${first_hash}, byte-identical across the makes")
file(REMOVE_RECURSE ${SCRATCH})
