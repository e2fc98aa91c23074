# cmake -DSOURCE_DIR=<tree> -DSCRATCH=<dir> -DFOLD_TOOL=<fold_exports>
#       -DSHARED_CHECKS=<e2e_tests> -DTRIAL=<callback_trial> -DGAUGEHOST=<gaugehost>
#       -P add_a_gauge.cmake
#
# Follows the README's "Adding a gauge" in SCRATCH/tree, a copy of what the
# modules' build reads, both ways its first two steps may go: `gaugehost new
# vendra` makes gauges/vendra from the smallest working gauge, and
# gauges/bexomar copied to gauges/brisal gets its names in its gauge.json (and
# drops the copied callback names). Then it builds the modules alone, runs the
# shared checks and the callback trial on every module of that tree, and
# `gaugehost check` on the two new ones. Passes when both were built, as they
# were made, and every check passed on them.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR SCRATCH FOLD_TOOL SHARED_CHECKS TRIAL GAUGEHOST)
  if(NOT ${var})
    message(FATAL_ERROR "set ${var}")
  endif()
endforeach()

# The programs it runs besides gaugehost are the tests' own, which ./build.sh
# does not build.
foreach(program SHARED_CHECKS TRIAL GAUGEHOST)
  if(NOT EXISTS ${${program}})
    get_filename_component(name ${${program}} NAME)
    message(FATAL_ERROR "${${program}} is not built: ./build.sh builds the modules and gaugehost "
                        "alone; ./test.sh builds the tests too, or build what this needs with "
                        "cmake --build build --target e2e_tests callback_trial")
  endif()
endforeach()

set(tree ${SCRATCH}/tree)
set(build ${SCRATCH}/build)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${tree})
foreach(part CMakeLists.txt cmake framework gauges)
  file(COPY ${SOURCE_DIR}/${part} DESTINATION ${tree})
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out
                  WORKING_DIRECTORY ${tree})
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# Steps 1 and 2 in one: gaugehost new, in the project's top folder.
run("gaugehost new vendra" ${GAUGEHOST} new vendra)
file(READ ${tree}/gauges/vendra/gauge.json data)
string(JSON module GET "${data}" module)
string(JSON gauge GET "${data}" gauge)
if(NOT module STREQUAL "vendra" OR NOT gauge STREQUAL "vendra")
  message(FATAL_ERROR "gaugehost new vendra wrote a gauge.json for ${module}/${gauge}:\n${data}")
endif()
# A second time it refuses, and leaves the folder as it was.
execute_process(COMMAND ${GAUGEHOST} new vendra WORKING_DIRECTORY ${tree}
                RESULT_VARIABLE failed ERROR_VARIABLE out)
file(READ ${tree}/gauges/vendra/gauge.json again)
if(NOT failed EQUAL 1 OR NOT out MATCHES "already there" OR NOT again STREQUAL data)
  message(FATAL_ERROR "gaugehost new vendra over an existing gauge (exit ${failed}): ${out}")
endif()

# The same steps by hand: copy a gauge folder, then give the copy its names.
file(COPY ${tree}/gauges/bexomar/ DESTINATION ${tree}/gauges/brisal)
file(READ ${tree}/gauges/brisal/gauge.json data)
string(JSON data SET "${data}" module "\"brisal\"")
string(JSON data SET "${data}" gauge "\"brisal\"")
string(JSON data REMOVE "${data}" callbacks)
file(WRITE ${tree}/gauges/brisal/gauge.json "${data}")

run("configuring the modules"
  ${CMAKE_COMMAND} -S ${tree} -B ${build}
    -DGAU_MODULES=ON -DCMAKE_TOOLCHAIN_FILE=${tree}/cmake/mingw-i686.cmake
    -DCMAKE_BUILD_TYPE=Release -DGAU_OUTPUT_DIR=${build}/gau -DGAU_FOLD_TOOL=${FOLD_TOOL})
run("building the modules" ${CMAKE_COMMAND} --build ${build} --parallel 2)
foreach(name vendra brisal)
  if(NOT EXISTS ${build}/gau/${name}.gau)
    message(FATAL_ERROR "the build made no ${name}.gau")
  endif()
endforeach()

set(ENV{GAU_DIR} ${build}/gau)
set(ENV{GAUGES_DIR} ${tree}/gauges)
run("the shared checks" ${SHARED_CHECKS} --gtest_brief=1 "--gtest_filter=GaugeList.*:EveryGauge/Modules.*")
foreach(name vendra brisal)
  execute_process(COMMAND ${SHARED_CHECKS} "--gtest_filter=EveryGauge/Modules.*/${name}" --gtest_list_tests
                  OUTPUT_VARIABLE listed)
  string(REGEX MATCHALL "/${name}" checks "${listed}")
  list(LENGTH checks count)
  if(count LESS 8)
    message(FATAL_ERROR "the shared checks ran ${count} tests on ${name}:\n${listed}")
  endif()

  run("the callback trial" ${TRIAL} --gau-dir ${build}/gau --gauges ${tree}/gauges --count 200
                           --only ${name} --fpcw 0x027F)
  if(NOT output MATCHES "${name}\\.gau +element1_text .*no rule")
    message(FATAL_ERROR "the trial did not report ${name}'s callback as one without a rule:\n${output}")
  endif()
  run("gaugehost check" ${GAUGEHOST} check ${build}/gau/${name}.gau --values 200)
  if(NOT output MATCHES "${name}\\.gau: passed")
    message(FATAL_ERROR "gaugehost check did not pass ${name}.gau:\n${output}")
  endif()
  message(STATUS "${name}.gau: built, ${count} shared checks, the trial and gaugehost check passed")
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
