# palomir_node_tests(PREFIX FOLDER [LAUNCHER cmd...] TIMEOUT seconds
#                    [RESOURCE_LOCK name] ENVIRONMENT var=value...):
# one ctest entry PREFIX_<name> for each FOLDER/<name>.test.mjs, run with
# `node --test` (behind LAUNCHER when given).
include_guard(GLOBAL)
function(palomir_node_tests prefix folder)
  cmake_parse_arguments(arg "" "TIMEOUT;RESOURCE_LOCK" "LAUNCHER;ENVIRONMENT" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${folder}/*.test.mjs)
  foreach(file ${files})
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME ${prefix}_${name} COMMAND ${arg_LAUNCHER} node --test ${file})
    set_tests_properties(${prefix}_${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} ENVIRONMENT "${arg_ENVIRONMENT}")
    if(arg_RESOURCE_LOCK)
      set_tests_properties(${prefix}_${name} PROPERTIES RESOURCE_LOCK ${arg_RESOURCE_LOCK})
    endif()
  endforeach()
endfunction()
