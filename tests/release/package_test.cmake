# cmake -DBINARY_DIR=<build> -DSOURCE_DIR=<tree> -DGAU_DIR=<build/gau>
#       -DVERSION=<x.y.z> -DSCRATCH=<dir> -P package_test.cmake
#
# What users install, checked as they get it:
#  1. cmake --install into a scratch prefix installs exactly the program, its
#     manual page, the README, the authoring reference and the modules.
#  2. cpack makes the Debian package from the same build; lintian reports no
#     error on it; its dependencies were computed (dpkg-shlibdeps).
#  3. The package unpacked with dpkg-deb -x (not installed): exactly the
#     files of 1 plus Debian's copyright and changelog, the copyright file
#     naming the MIT licence for every file with LICENSE's text, the modules'
#     bytes as built, and its own gaugehost prints the version and runs info
#     on its own copy of the modules.
#  4. The manual page holds every subcommand that --help lists.
#  5. Nothing in the package names a path of this machine's build: not the
#     program, not the manual page, not a data file; the unpacked program
#     reads no data file from the source tree.
#  6. Every example of the manual page runs as printed against the unpacked
#     package (its /usr/ put under the unpacked root), and they are the
#     examples the unpacked program's own --help gives.
cmake_minimum_required(VERSION 3.25)
foreach(var BINARY_DIR SOURCE_DIR GAU_DIR VERSION SCRATCH)
  if(NOT ${var})
    message(FATAL_ERROR "set ${var}")
  endif()
endforeach()
include(${SOURCE_DIR}/cmake/gauge_list.cmake)
gauge_list(names ${SOURCE_DIR})
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

# Every file under root, relative to it, sorted, as one ;-list.
function(files_under out root)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(expect_files root expected what)
  files_under(found ${root})
  list(SORT expected)
  if(NOT found STREQUAL expected)
    list(JOIN found "\n  " found_text)
    list(JOIN expected "\n  " expected_text)
    message(FATAL_ERROR "${what} holds\n  ${found_text}\nnot\n  ${expected_text}")
  endif()
endfunction()

set(installed bin/gaugehost share/man/man1/gaugehost.1.gz
    share/doc/gaugehost/README.md share/doc/gaugehost/authoring.md
    share/doc/gaugehost/workbench.md
    share/gaugehost/panels/demo/panel.json share/gaugehost/panels/demo/flight.csv
    share/gaugehost/panels/demo/flightgear.json)
foreach(name IN LISTS names)
  list(APPEND installed share/gaugehost/gauges/${name}.gau share/gaugehost/gauges/${name}.json)
endforeach()

# 1. cmake --install
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${SCRATCH}/prefix
  RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()
expect_files(${SCRATCH}/prefix "${installed}" "cmake --install's prefix")

# 2. The package, and lintian on it. Its output goes to the log whole, so a
# warning's reason can be read there; an error fails the test.
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BINARY_DIR}/CPackConfig.cmake
    -B ${SCRATCH}/package
  WORKING_DIRECTORY ${BINARY_DIR}
  RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB debs ${SCRATCH}/package/gaugehost_${VERSION}_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  file(GLOB made ${SCRATCH}/package/*)
  message(FATAL_ERROR "cpack made no gaugehost_${VERSION}_*.deb (made: ${made})\n${log}")
endif()
find_program(LINTIAN lintian REQUIRED)
execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${debs}
  RESULT_VARIABLE lintian_failed OUTPUT_VARIABLE lintian_log ERROR_VARIABLE lintian_log)
message(STATUS "lintian:\n${lintian_log}")
if(lintian_log MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors on ${debs}")
endif()
# The copyright file passes without a word (its form, its notice, its licence).
if(lintian_log MATCHES "(^|\n)[EWI]: gaugehost: [a-z-]*(copyright|license|licence)[a-z-]*")
  message(FATAL_ERROR "lintian finds fault with the copyright file: ${CMAKE_MATCH_0}")
endif()
execute_process(COMMAND dpkg-deb --field ${debs} Depends OUTPUT_VARIABLE depends)
message(STATUS "Depends: ${depends}")
foreach(library libunicorn libpng libc6)
  if(NOT depends MATCHES "${library}")
    message(FATAL_ERROR "the package does not depend on ${library}: Depends: ${depends}")
  endif()
endforeach()

# 3. Unpacked, not installed.
set(root ${SCRATCH}/root)
execute_process(COMMAND dpkg-deb -x ${debs} ${root} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "dpkg-deb -x failed on ${debs}")
endif()
list(TRANSFORM installed PREPEND usr/ OUTPUT_VARIABLE packaged)
list(APPEND packaged usr/share/doc/gaugehost/copyright usr/share/doc/gaugehost/changelog.gz)
expect_files(${root} "${packaged}" "the package")
# The copyright file: Debian's machine-readable form, one Files: * paragraph
# under the MIT licence (Debian's short name Expat), whose text is LICENSE's.
file(READ ${root}/usr/share/doc/gaugehost/copyright copyright)
foreach(line "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
             "Files: *" "License: Expat")
  string(FIND "${copyright}" "\n${line}\n" at)
  if(at EQUAL -1 AND NOT copyright MATCHES "^${line}\n")
    message(FATAL_ERROR "the package's copyright file has no line \"${line}\":\n${copyright}")
  endif()
endforeach()
if(NOT copyright MATCHES "\nFiles: \\*\nCopyright: [0-9][0-9][0-9][0-9] the gaugehost developers\nLicense: Expat\n")
  message(FATAL_ERROR "the package's copyright file does not give every file to the gaugehost "
                      "developers under Expat:\n${copyright}")
endif()
string(REGEX MATCHALL "(^|\n)Files: [^\n]*" files_lines "${copyright}")
list(LENGTH files_lines files_count)
if(NOT files_count EQUAL 1)
  message(FATAL_ERROR "the package's copyright file has ${files_count} Files: paragraphs, not one:\n${copyright}")
endif()
# Its licence text, unfolded, is LICENSE's from "Permission" on.
string(REGEX MATCH "\nLicense: Expat\n( [^\n]*\n)+$" text "${copyright}")
string(REGEX REPLACE "^\nLicense: Expat\n" "" text "${text}")
string(REGEX REPLACE "(^|\n) \.\n" "\\1\n" text "${text}")
string(REGEX REPLACE "(^|\n) " "\\1" text "${text}")
file(READ ${SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission is hereby granted" start)
string(SUBSTRING "${license}" ${start} -1 license)
if(NOT text STREQUAL license)
  message(FATAL_ERROR "the package's copyright file does not carry LICENSE's text:\n${copyright}")
endif()

set(modules "")
foreach(name IN LISTS names)
  set(module ${root}/usr/share/gaugehost/gauges/${name}.gau)
  file(SHA256 ${module} packaged_hash)
  file(SHA256 ${GAU_DIR}/${name}.gau built_hash)
  if(NOT packaged_hash STREQUAL built_hash)
    message(FATAL_ERROR "the package's ${name}.gau differs from ${GAU_DIR}/${name}.gau")
  endif()
  list(APPEND modules ${module})
endforeach()

set(gaugehost ${root}/usr/bin/gaugehost)
execute_process(COMMAND ${gaugehost} --version
  RESULT_VARIABLE failed OUTPUT_VARIABLE version ERROR_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT version STREQUAL "gaugehost ${VERSION}")
  message(FATAL_ERROR "the package's gaugehost --version printed \"${version}\" (exit ${failed}), not \"gaugehost ${VERSION}\"")
endif()
execute_process(COMMAND ${gaugehost} info ${modules}
  RESULT_VARIABLE failed OUTPUT_VARIABLE info ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "the package's gaugehost info failed (exit ${failed}):\n${errors}")
endif()
foreach(name IN LISTS names)
  file(READ ${SOURCE_DIR}/gauges/${name}/gauge.json json)
  string(JSON gauge GET "${json}" gauge)
  if(NOT info MATCHES "${gauge}")
    message(FATAL_ERROR "the package's gaugehost info does not name the gauge ${gauge}:\n${info}")
  endif()
endforeach()

# Its vars reads each module's variables from the data file installed beside
# it (the source tree's gauges/ kept out of reach).
foreach(name IN LISTS names)
  execute_process(COMMAND ${gaugehost} vars --gauges ${SCRATCH}/no-such-folder
                          ${root}/usr/share/gaugehost/gauges/${name}.gau
    RESULT_VARIABLE failed OUTPUT_VARIABLE vars ERROR_VARIABLE errors)
  file(READ ${SOURCE_DIR}/gauges/${name}/gauge.json json)
  string(JSON description GET "${json}" variables 0 description)
  string(FIND "${vars}" "${description}" at)
  if(failed OR at EQUAL -1)
    message(FATAL_ERROR "the package's gaugehost vars on ${name}.gau (exit ${failed}) does not "
                        "give \"${description}\" from ${name}.json:\n${vars}${errors}")
  endif()
endforeach()

# 4. The manual page against the help: a section under COMMANDS for every
# name under "Subcommands:".
execute_process(COMMAND ${gaugehost} --help OUTPUT_VARIABLE help)
string(REGEX MATCH "\nSubcommands:\n(( +[a-z][^\n]*\n)+)" listed "${help}")
string(REGEX MATCHALL "\n +[a-z][a-z0-9_-]*" commands "\n${CMAKE_MATCH_1}")
if(NOT commands)
  message(FATAL_ERROR "no Subcommands: list in gaugehost --help:\n${help}")
endif()
execute_process(COMMAND gzip -dc ${root}/usr/share/man/man1/gaugehost.1.gz OUTPUT_VARIABLE page)
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  if(NOT page MATCHES "\n\\.SS ${command}\n")
    message(FATAL_ERROR "the manual page has no section for the subcommand ${command}")
  endif()
endforeach()

# 5. No build path in the package: every file, the compressed ones opened.
set(opened ${SCRATCH}/opened)
file(MAKE_DIRECTORY ${opened})
files_under(packaged_files ${root})
foreach(f IN LISTS packaged_files)
  if(f MATCHES "\\.gz$")
    string(MAKE_C_IDENTIFIER "${f}" plain)
    execute_process(COMMAND gzip -dc ${root}/${f} OUTPUT_FILE ${opened}/${plain})
  endif()
endforeach()
foreach(path IN ITEMS ${SOURCE_DIR} ${BINARY_DIR})
  execute_process(COMMAND grep -r -l -a -F -e ${path} ${root} ${opened}
    OUTPUT_VARIABLE naming OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT naming STREQUAL "")
    message(FATAL_ERROR "the package names the build's path ${path} in:\n${naming}")
  endif()
endforeach()
# A module with no data file beside it gets none, though the source tree
# that has one for it is still on this machine.
file(MAKE_DIRECTORY ${SCRATCH}/lone)
file(COPY_FILE ${GAU_DIR}/zunep.gau ${SCRATCH}/lone/zunep.gau)
execute_process(COMMAND ${gaugehost} vars ${SCRATCH}/lone/zunep.gau
  RESULT_VARIABLE failed OUTPUT_VARIABLE vars ERROR_VARIABLE errors)
file(READ ${SOURCE_DIR}/gauges/zunep/gauge.json json)
string(JSON description GET "${json}" variables 0 description)
string(FIND "${vars}" "${description}" at)
if(failed OR NOT at EQUAL -1 OR NOT vars MATCHES "no data file beside it")
  message(FATAL_ERROR "the package's gaugehost vars on a lone zunep.gau (exit ${failed}) "
                      "should find no data file:\n${vars}${errors}")
endif()

# Nor does it take the source tree and build to watch: serve --watch asks
# for them.
execute_process(COMMAND ${gaugehost} serve --watch --listen 127.0.0.1:0 ${SCRATCH}/lone/zunep.gau
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE errors TIMEOUT 60)
if(NOT failed EQUAL 2 OR NOT errors MATCHES "--source DIR")
  message(FATAL_ERROR "the package's gaugehost serve --watch (exit ${failed}) should ask for "
                      "--source and --build:\n${out}${errors}")
endif()

# 6. The manual's examples, as printed, with the unpacked root for /usr/.
string(REGEX MATCH "\n\\.SH EXAMPLES\n\\.nf\n(([^.\n][^\n]*\n)+)\\.fi\n" _ "${page}")
string(REGEX REPLACE "\n$" "" printed "${CMAKE_MATCH_1}")
if(printed STREQUAL "")
  message(FATAL_ERROR "the manual page has no EXAMPLES")
endif()
string(REPLACE "\\-" "-" printed "${printed}")
string(REPLACE "\n" ";" printed "${printed}")
string(REGEX MATCH "\nExamples:\n(( +[^\n]+\n)+)" _ "${help}")
string(REGEX REPLACE "(^|\n) +" "\\1" helped "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n$" "" helped "${helped}")
string(REPLACE "\n" ";" helped "${helped}")
set(examples "")
foreach(line IN LISTS printed)
  if(NOT line MATCHES "^gaugehost " OR line MATCHES " (build|panels)/")
    message(FATAL_ERROR "the manual's example \"${line}\" does not name the installed files")
  endif()
  string(REPLACE " /usr/" " ${root}/usr/" line "${line}")
  list(APPEND examples "${line}")
endforeach()
if(NOT examples STREQUAL helped)
  message(FATAL_ERROR "the manual's examples (under ${root}):\n${examples}\n"
                      "are not the unpacked program's --help's:\n${helped}")
endif()
set(work ${SCRATCH}/examples)
file(MAKE_DIRECTORY ${work})
foreach(line IN LISTS examples)
  # The shell expands the globs, as the user's would; serve runs until it
  # is stopped, so it has a few seconds to print its address.
  set(timeout 300)
  if(line MATCHES "^gaugehost serve ")
    set(timeout 5)
  endif()
  set(run "${line}")
  if(line MATCHES "^gaugehost record ")
    set(run "${line} --wait 1")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${root}/usr/bin:$ENV{PATH}
                          sh -c "exec ${run}"
    WORKING_DIRECTORY ${work} TIMEOUT ${timeout}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(line MATCHES "^gaugehost record ")
    # No simulator sends here: record waits a second for a line, then says
    # so and writes nothing.
    if(NOT failed EQUAL 1 OR NOT err MATCHES "no line in 1 s; nothing was written")
      message(FATAL_ERROR "the example \"${line} --wait 1\" (${failed}) did not wait for a line:\n${out}${err}")
    endif()
  elseif(line MATCHES "^gaugehost serve ")
    if(NOT out MATCHES "http://127\\.0\\.0\\.1:[1-9][0-9]*/")
      message(FATAL_ERROR "the example \"${line}\" (${failed}) printed no address:\n${out}${err}")
    endif()
  elseif(failed)
    message(FATAL_ERROR "the example \"${line}\" fails (exit ${failed}):\n${out}${err}")
  endif()
  message(STATUS "ran: ${line}")
endforeach()
foreach(made pilwen.png tape.png panel.png demo.webp)
  file(SIZE ${work}/${made} size)
  if(NOT size GREATER 0)
    message(FATAL_ERROR "the examples wrote no ${made}")
  endif()
endforeach()
message(STATUS "the package installs, passes lintian and runs unpacked")
file(REMOVE_RECURSE ${SCRATCH})
