# The host's folders form layers: each may include from the layers listed
# after it below and from nothing else, so that no folder reaches up (the
# library never includes the renderer, the encoder or the command line; the
# renderer never the workbench). Every folder under host/ must have a row.
# Includes from another folder name it ("common/result.h"); a bare name is
# a file of the including folder.
# Run as
#   cmake -DHOST_DIR=<host> -P layers.cmake
# and fails naming each file and include that breaks the rule.
cmake_minimum_required(VERSION 3.25)

set(layers common pe guest coverage gaugehost gaugedata check json render panel feed serve cli)
set(allowed_common)
set(allowed_pe common)
set(allowed_guest common)
set(allowed_coverage common guest)
set(allowed_gaugehost common pe guest coverage)
set(allowed_gaugedata common)
set(allowed_check common pe guest coverage gaugehost gaugedata)
set(allowed_json common pe guest coverage gaugehost)
set(allowed_render common pe guest coverage gaugehost)
set(allowed_panel common pe guest coverage gaugehost json render)
set(allowed_feed common pe guest coverage gaugehost json render panel)
set(allowed_serve common pe guest coverage gaugehost gaugedata json render panel feed)
set(allowed_cli common pe guest coverage gaugehost gaugedata check json render panel feed serve)

set(broken)
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${HOST_DIR} ${HOST_DIR}/*)
foreach(folder ${folders})
  if(IS_DIRECTORY ${HOST_DIR}/${folder} AND NOT folder IN_LIST layers)
    list(APPEND broken "${folder}/: a folder the layer table in layers.cmake does not list")
  endif()
endforeach()

# render/ holds two libraries: host_draw, the drawing library, which knows
# nothing of the emulator or the host library, and host_render, the scene of
# a refreshed module over it. The files of host_render's sources (read from
# render/CMakeLists.txt) are the scene's; every other file in render/ is the
# drawing library's, which may include only the layers below and the drawing
# library's own files.
set(allowed_draw common pe)
file(READ ${HOST_DIR}/render/CMakeLists.txt render_cmake)
string(REGEX MATCH "add_library\\(host_render STATIC[^)]*\\)" scene_library "${render_cmake}")
string(REGEX MATCHALL "[A-Za-z0-9_]+\\.cpp" scene_sources "${scene_library}")
if(NOT scene_sources)
  list(APPEND broken "render/CMakeLists.txt: no add_library(host_render STATIC ...) to read the scene's files from")
endif()
set(scene_files)
foreach(cpp ${scene_sources})
  string(REGEX REPLACE "\\.cpp$" "" stem "${cpp}")
  list(APPEND scene_files ${stem}.h ${stem}.cpp)
endforeach()

foreach(layer ${layers})
  file(GLOB_RECURSE sources ${HOST_DIR}/${layer}/*.h ${HOST_DIR}/${layer}/*.cpp)
  foreach(source ${sources})
    get_filename_component(here ${source} DIRECTORY)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" path "${line}")
      set(target)
      string(REGEX MATCH "^[^/]+/" first "${path}")
      string(REGEX REPLACE "/$" "" first "${first}")
      if(first AND first IN_LIST layers)
        set(target ${first})
      elseif(EXISTS ${here}/${path})
        set(target ${layer})
      endif()
      file(RELATIVE_PATH where ${HOST_DIR} ${source})
      if(NOT first AND NOT target AND line MATCHES "include[ \t]*\"")
        list(APPEND broken "${where}: \"${path}\" names no folder and is no file beside it")
      endif()
      if(target AND NOT target STREQUAL layer AND NOT target IN_LIST allowed_${layer})
        list(APPEND broken "${where}: ${path} (${layer} may not include ${target})")
      endif()
      # The drawing library's files: the layers below it and its own files.
      get_filename_component(source_name ${source} NAME)
      if(layer STREQUAL "render" AND NOT source_name IN_LIST scene_files AND target)
        get_filename_component(included_name ${path} NAME)
        if(target STREQUAL "render" AND included_name IN_LIST scene_files)
          list(APPEND broken "${where}: ${path} (the drawing library may not include the scene's files)")
        elseif(NOT target STREQUAL "render" AND NOT target IN_LIST allowed_draw)
          list(APPEND broken "${where}: ${path} (the drawing library may not include ${target})")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "the host's layers are broken:\n  ${text}")
endif()
