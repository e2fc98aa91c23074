# The host's folders form layers: each may include from the layers listed
# after it below and from nothing else, so that no folder reaches up (the
# library never includes the renderer, the encoder or the command line; the
# renderer never the workbench). Every folder under host/ must have a row.
# Run as
#   cmake -DHOST_DIR=<host> -P layers.cmake
# and fails naming each file and include that breaks the rule.
cmake_minimum_required(VERSION 3.25)

set(layers common pe guest gaugehost coverage gaugedata json render panel serve cli)
set(allowed_common)
set(allowed_pe common)
set(allowed_guest common)
set(allowed_gaugehost common pe guest)
set(allowed_coverage common pe guest gaugehost)
set(allowed_gaugedata common)
set(allowed_json common pe guest gaugehost)
set(allowed_render common pe guest gaugehost)
set(allowed_panel common pe guest gaugehost json render)
set(allowed_serve common pe guest gaugehost gaugedata json render panel)
set(allowed_cli common pe guest gaugehost coverage gaugedata json render panel serve)

set(broken)
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${HOST_DIR} ${HOST_DIR}/*)
foreach(folder ${folders})
  if(IS_DIRECTORY ${HOST_DIR}/${folder} AND NOT folder IN_LIST layers)
    list(APPEND broken "${folder}/: a folder the layer table in layers.cmake does not list")
  endif()
endforeach()

# Headers included without their folder's name (a layer whose folder is on
# the include path): which layer each belongs to.
foreach(layer ${layers})
  file(GLOB names RELATIVE ${HOST_DIR}/${layer} ${HOST_DIR}/${layer}/*.h)
  foreach(name ${names})
    string(MAKE_C_IDENTIFIER "${name}" key)
    if(NOT DEFINED bare_${key})
      set(bare_${key} ${layer})
    endif()
  endforeach()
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
      else()
        string(MAKE_C_IDENTIFIER "${path}" key)
        if(DEFINED bare_${key})
          set(target ${bare_${key}})
        endif()
      endif()
      if(target AND NOT target STREQUAL layer AND NOT target IN_LIST allowed_${layer})
        file(RELATIVE_PATH where ${HOST_DIR} ${source})
        list(APPEND broken "${where}: ${path} (${layer} may not include ${target})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "the host's layers are broken:\n  ${text}")
endif()
