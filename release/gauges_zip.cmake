# cmake -DSOURCE_DIR=<tree> -DGAU_DIR=<build/gau> -DVERSION=<x.y.z>
#       -DSTAGING=<scratch folder> -DOUTPUT=<gauges-x.y.z.zip> -P gauges_zip.cmake
#
# The gauges' download: one folder gauges-VERSION/ holding the modules,
# INSTALL.txt for panel builders (made from each gauge's gauge.json), the
# project's LICENSE and SHA256SUMS of them all. The same tree gives the same bytes: every file gets the
# same time (SOURCE_DATE_EPOCH, else the last commit's, else 1980-01-01) and
# mode, the names go in sorted, and zip -X leaves out the owner and the
# extra time fields.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR GAU_DIR VERSION STAGING OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "set ${var}")
  endif()
endforeach()
find_program(ZIP zip)
find_program(TOUCH touch)
if(NOT ZIP)
  message(FATAL_ERROR "zip is needed for the gauges' download (release/packages.sh installs it)")
endif()

include(${SOURCE_DIR}/cmake/gauge_list.cmake)
gauge_list(names ${SOURCE_DIR})

# The time every file in the archive carries.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
    RESULT_VARIABLE failed OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)
  endif()
endif()

# text padded with spaces to width.
function(pad out text width)
  string(LENGTH "${text}" length)
  set(padded "${text}")
  if(length LESS width)
    math(EXPR missing "${width} - ${length}")
    string(REPEAT " " ${missing} spaces)
    string(APPEND padded "${spaces}")
  endif()
  set(${out} "${padded}" PARENT_SCOPE)
endfunction()

# INSTALL.txt: which file holds which gauge, where the files go, the names a
# panel uses and the variables each gauge reads, all from gauge.json.
set(table "")
set(renamed "")
set(importing "")
set(variables "")
foreach(name IN LISTS names)
  file(READ ${SOURCE_DIR}/gauges/${name}/gauge.json json)
  string(JSON gauge GET "${json}" gauge)
  string(JSON shows GET "${json}" shows)
  pad(file_column "${name}.gau" 15)
  pad(module_column "${name}" 11)
  pad(gauge_column "${gauge}" 10)
  string(APPEND table "  ${file_column}${module_column}${gauge_column}${shows}\n")
  if(NOT gauge STREQUAL name)
    string(APPEND renamed
      "${name}.gau holds the gauge ${gauge}: a panel names it with the module\n"
      "${name} and the gauge ${gauge}.\n")
  endif()
  string(JSON import_count LENGTH "${json}" imports)
  if(import_count GREATER 0)
    set(libraries "")
    math(EXPR last "${import_count} - 1")
    foreach(i RANGE ${last})
      string(JSON library GET "${json}" imports ${i})
      string(TOUPPER "${library}" library)
      list(APPEND libraries "${library}.DLL")
    endforeach()
    list(JOIN libraries ", " libraries)
    list(APPEND importing "${name}.gau (${libraries})")
  endif()
  string(APPEND variables "  ${gauge} (${name}.gau)\n")
  string(JSON count LENGTH "${json}" variables)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON id GET "${json}" variables ${i} id)
    string(JSON description GET "${json}" variables ${i} description)
    string(JSON min GET "${json}" variables ${i} min)
    string(JSON max GET "${json}" variables ${i} max)
    pad(id_column "${id}" 6)
    string(APPEND variables "    ${id_column}${description} (${min} to ${max})\n")
  endforeach()
endforeach()
list(LENGTH names module_count)
if(importing)
  list(JOIN importing "; " importing)
  string(CONCAT imports_text
    "Some modules import from Windows itself, which every Windows installation\n"
    "has: ${importing}. The others import nothing.\n")
else()
  set(imports_text "The modules import nothing.\n")
endif()
string(CONCAT install_text
  "Gauges ${VERSION}: ${module_count} gauge modules for the 1998 flight simulator's instrument panel\n"
  "\n"
  "The modules are released under the MIT licence; its text is in LICENSE.\n"
  "\n"
  "WHERE THE FILES GO\n"
  "\n"
  "Copy the ${module_count} .gau files into the host's gauge folder; nothing else goes\n"
  "with them.\n" "${imports_text}"
  "\n"
  "WHICH FILE HOLDS WHICH GAUGE\n"
  "\n"
  "Each module holds exactly one gauge. The panel configuration names a gauge by\n"
  "its module (the file name without .gau) and its gauge name:\n"
  "\n"
  "  file           module     gauge     shows\n"
  "${table}"
  "\n"
  "${renamed}"
  "\n"
  "THE VARIABLES EACH GAUGE READS\n"
  "\n"
  "The host's variable numbers, what each shows and the range the gauge is made\n"
  "for:\n"
  "\n"
  "${variables}"
  "\n"
  "CHECKING THE FILES\n"
  "\n"
  "SHA256SUMS holds the SHA-256 of every other file here: on Linux,\n"
  "sha256sum -c SHA256SUMS in this folder; on Windows,\n"
  "certutil -hashfile FILE SHA256 and compare.\n")

set(folder gauges-${VERSION})
file(REMOVE_RECURSE ${STAGING})
file(MAKE_DIRECTORY ${STAGING}/${folder})
file(WRITE ${STAGING}/${folder}/INSTALL.txt "${install_text}")
file(COPY_FILE ${SOURCE_DIR}/LICENSE ${STAGING}/${folder}/LICENSE)
set(members INSTALL.txt LICENSE)
foreach(name IN LISTS names)
  if(NOT EXISTS ${GAU_DIR}/${name}.gau)
    message(FATAL_ERROR "${GAU_DIR}/${name}.gau was not built")
  endif()
  file(COPY_FILE ${GAU_DIR}/${name}.gau ${STAGING}/${folder}/${name}.gau)
  list(APPEND members ${name}.gau)
endforeach()
list(SORT members)
set(sums "")
foreach(member IN LISTS members)
  file(SHA256 ${STAGING}/${folder}/${member} hash)
  string(APPEND sums "${hash}  ${member}\n")
endforeach()
file(WRITE ${STAGING}/${folder}/SHA256SUMS "${sums}")
list(APPEND members SHA256SUMS)

set(paths "")
foreach(member IN LISTS members)
  set(path ${STAGING}/${folder}/${member})
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND ${TOUCH} -d @${epoch} ${path} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the time of ${path}")
  endif()
  list(APPEND paths ${folder}/${member})
endforeach()

# Written beside the output and renamed into place; zip would add to an
# archive already there.
set(partial ${OUTPUT}.partial)
file(REMOVE ${partial})
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -9 -q ${partial} ${paths}
  WORKING_DIRECTORY ${STAGING} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zip failed making ${OUTPUT}")
endif()
file(RENAME ${partial} ${OUTPUT})
file(REMOVE_RECURSE ${STAGING})
message(STATUS "${OUTPUT}")
