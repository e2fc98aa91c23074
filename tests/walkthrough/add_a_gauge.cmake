# cmake -DSOURCE_DIR=<tree> -DSCRATCH=<dir> -DFOLD_TOOL=<fold_exports>
#       -DSHARED_CHECKS=<e2e_tests> -DTRIAL=<callback_trial> -DGAUGEHOST=<gaugehost>
#       -P add_a_gauge.cmake
#
# Follows the README's "Adding a gauge" in SCRATCH/tree, a copy of what the
# modules' build reads: copies gauges/bexomar to gauges/vendra, names the new
# gauge in its gauge.json (and drops the copied callback names), builds the
# modules alone, then runs the shared
# checks and the callback trial on every module of that tree, and
# `gaugehost check` on the new one. Passes when the seventh module was built
# and every check passed on it.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR SCRATCH FOLD_TOOL SHARED_CHECKS TRIAL GAUGEHOST)
  if(NOT ${var})
    message(FATAL_ERROR "set ${var}")
  endif()
endforeach()

set(tree ${SCRATCH}/tree)
set(build ${SCRATCH}/build)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${tree})
foreach(part CMakeLists.txt cmake framework gauges)
  file(COPY ${SOURCE_DIR}/${part} DESTINATION ${tree})
endforeach()

# The steps: copy a gauge folder, then give the copy its names.
file(COPY ${tree}/gauges/bexomar/ DESTINATION ${tree}/gauges/vendra)
file(READ ${tree}/gauges/vendra/gauge.json data)
string(JSON data SET "${data}" module "\"vendra\"")
string(JSON data SET "${data}" gauge "\"vendra\"")
string(JSON data REMOVE "${data}" callbacks)
file(WRITE ${tree}/gauges/vendra/gauge.json "${data}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("configuring the modules"
  ${CMAKE_COMMAND} -S ${tree} -B ${build}
    -DGAU_MODULES=ON -DCMAKE_TOOLCHAIN_FILE=${tree}/cmake/mingw-i686.cmake
    -DCMAKE_BUILD_TYPE=Release -DGAU_OUTPUT_DIR=${build}/gau -DGAU_FOLD_TOOL=${FOLD_TOOL})
run("building the modules" ${CMAKE_COMMAND} --build ${build} --parallel 2)
if(NOT EXISTS ${build}/gau/vendra.gau)
  message(FATAL_ERROR "the build made no vendra.gau")
endif()

set(ENV{GAU_DIR} ${build}/gau)
set(ENV{GAUGES_DIR} ${tree}/gauges)
run("the shared checks" ${SHARED_CHECKS} --gtest_brief=1 "--gtest_filter=GaugeList.*:EveryGauge/Modules.*")
execute_process(COMMAND ${SHARED_CHECKS} "--gtest_filter=EveryGauge/Modules.*/vendra" --gtest_list_tests
                OUTPUT_VARIABLE listed)
string(REGEX MATCHALL "/vendra" checks "${listed}")
list(LENGTH checks count)
if(count LESS 8)
  message(FATAL_ERROR "the shared checks ran ${count} tests on vendra:\n${listed}")
endif()

run("the callback trial" ${TRIAL} --gau-dir ${build}/gau --gauges ${tree}/gauges --count 200
                         --only vendra --fpcw 0x027F)
if(NOT output MATCHES "vendra\\.gau +element1_text .*no rule")
  message(FATAL_ERROR "the trial did not report vendra's callback as one without a rule:\n${output}")
endif()
run("gaugehost check" ${GAUGEHOST} check ${build}/gau/vendra.gau --values 200)
if(NOT output MATCHES "vendra\\.gau: passed")
  message(FATAL_ERROR "gaugehost check did not pass vendra.gau:\n${output}")
endif()
message(STATUS "vendra.gau: built, ${count} shared checks, the trial and gaugehost check passed")
file(REMOVE_RECURSE ${SCRATCH})
