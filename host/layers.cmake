# The host's lower layers (common, pe, guest, gaugehost) include nothing from
# the renderer or the command line: they sit below both. Run as
#   cmake -DHOST_DIR=<host> -P layers.cmake
# and fails naming each file and include that breaks the rule.
cmake_minimum_required(VERSION 3.25)
set(upper)
foreach(layer render cli)
  file(GLOB names RELATIVE ${HOST_DIR}/${layer} ${HOST_DIR}/${layer}/*.h)
  foreach(name ${names})
    list(APPEND upper "${name}" "${layer}/${name}")
  endforeach()
endforeach()

set(broken)
foreach(layer common pe guest gaugehost)
  file(GLOB_RECURSE sources ${HOST_DIR}/${layer}/*.h ${HOST_DIR}/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" path "${line}")
      if(path MATCHES "^(render|cli)/" OR path IN_LIST upper)
        file(RELATIVE_PATH where ${HOST_DIR} ${source})
        list(APPEND broken "${where}: ${path}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "the host library includes the renderer or the command line:\n  ${text}")
endif()
