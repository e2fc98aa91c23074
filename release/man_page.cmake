# cmake -DGAUGEHOST=<gaugehost> -DINCLUDE=<gaugehost.h2m> -DOUTPUT=<gaugehost.1.gz>
#       -DSHARE_DIR=</usr/share/gaugehost> -P man_page.cmake
#
# The manual page from the program's own help: help2man makes it from
# --help and --version, with INCLUDE's written sections and three made here
# from the help itself: COMMANDS (each subcommand listed under --help's
# "Subcommands:", with its usage and options from `gaugehost NAME --help`),
# EXAMPLES and EXIT STATUS (the usage's footer). A new subcommand appears by
# itself. The examples name the files the package installs in SHARE_DIR
# (the modules in gauges/, the demo panel in panels/demo/) where the help,
# run from the build tree, names build/gau/ and panels/demo/, as the
# installed program's own help does. Compressed with the name and time left
# out.
cmake_minimum_required(VERSION 3.25)
if(NOT SHARE_DIR)
  message(FATAL_ERROR "set SHARE_DIR")
endif()
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(NOT HELP2MAN OR NOT GZIP)
  message(FATAL_ERROR "help2man and gzip are needed for the manual page (release/packages.sh installs them)")
endif()

function(help out)
  execute_process(COMMAND ${GAUGEHOST} ${ARGN} --help
    RESULT_VARIABLE failed OUTPUT_VARIABLE text ERROR_VARIABLE text)
  if(failed)
    message(FATAL_ERROR "gaugehost ${ARGN} --help failed:\n${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# text with roff's special characters escaped: backslashes, minus signs, and
# a dot or quote that would start a request.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines of a block of the help that starts with `heading` (through the
# next empty line), as a ;-list; ; itself is kept out of the list's way.
function(help_block out text heading)
  string(REPLACE ";" "\\;" text "${text}")
  if(NOT text MATCHES "(^|\n)${heading}\n(([^\n]+\n)+)")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\n$" "" lines "${CMAKE_MATCH_2}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The entries of an option block ("  NAME    what it does", or NAME alone with
# its text indented on the next line) as .TP paragraphs; --help and
# --help-all, the same for every subcommand, are left out.
function(entries out lines)
  set(page "")
  set(name "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ].*[^ ])  +([^ ].*)$")
      set(name "${CMAKE_MATCH_1}")
      set(text "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^  ([^ ].*[^ ])$")
      set(name "${CMAKE_MATCH_1}")
      continue()
    elseif(line MATCHES "^ +([^ ].*)$" AND NOT name STREQUAL "")
      set(text "${CMAKE_MATCH_1}")
    else()
      continue()
    endif()
    if(NOT name MATCHES "^(-h,--help|--help-all)$")
      roff(name "${name}")
      roff(text "${text}")
      string(APPEND page ".TP\n.B ${name}\n${text}\n")
    endif()
    set(name "")
  endforeach()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

help(main)
help_block(commands "${main}" "Subcommands:")
set(section "[COMMANDS]\n")
foreach(line IN LISTS commands)
  if(NOT line MATCHES "^  ([a-z][a-z0-9_-]*) ")
    continue()
  endif()
  set(command ${CMAKE_MATCH_1})
  help(sub ${command})
  string(REGEX MATCH "^([^\n]*)\nUsage: ([^\n]*)" _ "${sub}")
  roff(summary "${CMAKE_MATCH_1}")
  roff(usage "${CMAKE_MATCH_2}")
  help_block(positionals "${sub}" "Positionals:")
  help_block(options "${sub}" "Options:")
  entries(arguments "${positionals};${options}")
  string(APPEND section ".SS ${command}\n.B ${usage}\n.PP\n${summary}\n${arguments}")
endforeach()

help_block(examples "${main}" "Examples:")
string(APPEND section "[=EXAMPLES]\n.nf\n")
foreach(line IN LISTS examples)
  string(STRIP "${line}" line)
  string(REPLACE "build/gau/" "${SHARE_DIR}/gauges/" line "${line}")
  string(REPLACE " panels/demo/" " ${SHARE_DIR}/panels/demo/" line "${line}")
  roff(line "${line}")
  string(APPEND section "${line}\n")
endforeach()
string(APPEND section ".fi\n")

if(NOT main MATCHES "\nExit codes: ([^\n]*)\\.\n")
  message(FATAL_ERROR "no \"Exit codes:\" line in gaugehost --help:\n${main}")
endif()
string(REPLACE ", " ";" codes "${CMAKE_MATCH_1}")
string(APPEND section "[EXIT STATUS]\n")
foreach(code IN LISTS codes)
  if(code MATCHES "^([0-9]+) (.*)$")
    roff(what "${CMAKE_MATCH_2}")
    string(APPEND section ".TP\n.B ${CMAKE_MATCH_1}\n${what}\n")
  endif()
endforeach()

get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
file(READ ${INCLUDE} written)
file(WRITE ${page}.h2m "${written}\n${section}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --version-option=--version
    "--name=run and draw flight-simulator gauge modules (.gau) on Linux"
    --include=${page}.h2m --output=${page} ${GAUGEHOST}
  RESULT_VARIABLE failed ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "help2man failed on ${GAUGEHOST}:\n${log}")
endif()
file(REMOVE ${page}.h2m)
execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
