# cmake -DSOURCE_DIR=<tree> -DSCRATCH=<dir> -DFOLD_TOOL=<fold_exports>
#       [-DSHIPPED=<build/gau>] -P two_builds.cmake
#
# Configures and builds only the modules (GAU_MODULES=ON with the MinGW
# toolchain, folded by the native FOLD_TOOL) twice from nothing, in two
# differently named folders, the first with debug information (-g and the
# unstripped copies) and the second without, and compares every listed module
# byte for byte: with each other and, when SHIPPED is given, with the ones the
# regular build left there.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR SCRATCH FOLD_TOOL)
  if(NOT ${var})
    message(FATAL_ERROR "set ${var}")
  endif()
endforeach()

include(${SOURCE_DIR}/cmake/gauge_list.cmake)
gauge_list(names ${SOURCE_DIR})
list(TRANSFORM names APPEND .gau OUTPUT_VARIABLE modules)
set(trees first second-build-in-a-longer-folder)
set(debug_info ON OFF)

foreach(tree IN LISTS trees)
  set(dir "${SCRATCH}/${tree}")
  list(FIND trees ${tree} index)
  list(GET debug_info ${index} with_debug_info)
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir}
      -DGAU_MODULES=ON
      -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-i686.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DGAU_OUTPUT_DIR=${dir}/gau
      -DGAU_FOLD_TOOL=${FOLD_TOOL}
      -DGAU_DEBUG_INFO=${with_debug_info}
    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(failed)
    message(FATAL_ERROR "configuring the modules in \"${dir}\" failed:\n${log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --parallel 2
    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(failed)
    message(FATAL_ERROR "building the modules in \"${dir}\" failed:\n${log}")
  endif()
  if(with_debug_info AND NOT EXISTS "${dir}/gau/debug" OR NOT with_debug_info AND EXISTS "${dir}/gau/debug")
    message(FATAL_ERROR "\"${dir}\": GAU_DEBUG_INFO=${with_debug_info} did not decide the unstripped copies")
  endif()
endforeach()

list(GET trees 0 a)
list(GET trees 1 b)
set(differ "")
foreach(module IN LISTS modules)
  set(pair "${SCRATCH}/${a}/gau/${module}" "${SCRATCH}/${b}/gau/${module}")
  if(SHIPPED)
    list(APPEND pair "${SHIPPED}/${module}")
  endif()
  set(first_hash "")
  foreach(file IN LISTS pair)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${file} was not built")
    endif()
    file(SHA256 "${file}" hash)
    if(first_hash STREQUAL "")
      set(first_hash ${hash})
    elseif(NOT hash STREQUAL first_hash)
      list(APPEND differ "${module}: ${file} differs from the first build")
    endif()
  endforeach()
  message(STATUS "${module} ${first_hash}")
endforeach()
if(differ)
  list(JOIN differ "\n" text)
  message(FATAL_ERROR "modules differ:\n${text}")
endif()
message(STATUS "the modules are byte-identical across the builds")
file(REMOVE_RECURSE "${SCRATCH}")
