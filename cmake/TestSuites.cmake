# Registers the googletest cases of a test executable with ctest, a few cases of one suite per
# process.
#
# Every test process pays for loading a sanitized executable of several hundred megabytes; four
# cases per process instead of one save most of that on a small machine, while no process runs so
# long that it holds the whole run up behind it. A suite named in PER_CASE runs one process per
# case: its cases are each long.
#
#   vesk_add_test_suites(TARGET [PER_CASE suite...] [PROPERTIES name value...])
function(vesk_add_test_suites target)
  cmake_parse_arguments(arg "" "" "PER_CASE;PROPERTIES" ${ARGN})
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  set(properties "")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  file(WRITE ${properties_file} "set(vesk_test_properties${properties})\n")
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D CTEST_FILE=${ctest_file}
            -D PROPERTIES_FILE=${properties_file} "-D PER_CASE=${arg_PER_CASE}" -D CHUNK=4
            -P ${CMAKE_SOURCE_DIR}/cmake/ListTestSuites.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # An executable that was not built shows as a failing test rather than as no tests.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
