# The list of gauges: every folder under gauges/ that holds a gauge.json,
# by folder name (which is also the module's file name), sorted. The build,
# the tests, the previews and the tools all take their list from here or
# from the same rule (host/gaugedata reads the folders the same way).
#
# In a build the glob is re-checked before every build, so a new, renamed
# or removed folder reconfigures the tree without a manual cmake run.
function(gauge_list out source_dir)
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB files LIST_DIRECTORIES false ${source_dir}/gauges/*/gauge.json)
  else()
    file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${source_dir}/gauges/*/gauge.json)
  endif()
  set(names "")
  foreach(file IN LISTS files)
    get_filename_component(folder ${file} DIRECTORY)
    get_filename_component(name ${folder} NAME)
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()
