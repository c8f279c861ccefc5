cmake_minimum_required(VERSION 3.25)
# Writes CTEST_FILE: one ctest test per googletest suite of EXECUTABLE (one per case for the suites
# in PER_CASE), each with the properties PROPERTIES_FILE sets. Run after each link of the executable.
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${status}): ${errors}")
endif()

set(content "include([==[${PROPERTIES_FILE}]==])\n")
macro(add_one name filter)
  string(APPEND content "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
                        "set_tests_properties([==[${name}]==] PROPERTIES \${vesk_test_properties})\n")
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    if(NOT suite IN_LIST PER_CASE)
      add_one(${suite} "${suite}.*")
    endif()
  elseif(suite IN_LIST PER_CASE AND line MATCHES "^  ([^ ]+)")
    add_one(${suite}.${CMAKE_MATCH_1} "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE ${CTEST_FILE} "${content}")
