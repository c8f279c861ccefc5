# Registers the googletest cases of a test executable with ctest, a few short suites or a part of a
# long one per process.
#
# Every test process pays for loading a sanitized executable of several hundred megabytes and for
# the leak check at its end, about a quarter of a second: sixteen cases per process save most of
# that on a small machine. A suite named in SLOW ("suite=seconds", the seconds its longest process
# takes) runs four cases per process and one named in PER_CASE one process per case; ctest starts
# those first, longest first, so that none of them holds the whole run up at its end. A case named in
# MANY_LOCKS ("suite.case") holds more locks at once than ThreadSanitizer's deadlock detector can
# follow: it runs in a process of its own with that detector off (race detection stays on).
#
#   vesk_add_test_suites(TARGET [PER_CASE suite...] [SLOW suite=seconds...] [MANY_LOCKS suite.case...]
#                        [PROPERTIES name value...])
function(vesk_add_test_suites target)
  cmake_parse_arguments(arg "" "" "PER_CASE;SLOW;MANY_LOCKS;PROPERTIES" ${ARGN})
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  set(properties "")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  file(WRITE ${properties_file} "set(vesk_test_properties${properties})\n")
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D CTEST_FILE=${ctest_file}
            -D PROPERTIES_FILE=${properties_file} "-D PER_CASE=${arg_PER_CASE}" "-D SLOW=${arg_SLOW}"
            "-D MANY_LOCKS=${arg_MANY_LOCKS}"
            -D CHUNK=4 -D GROUP=16 -P ${CMAKE_SOURCE_DIR}/cmake/ListTestSuites.cmake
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
