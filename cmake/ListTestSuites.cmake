cmake_minimum_required(VERSION 3.25)
# Writes CTEST_FILE: the googletest cases of EXECUTABLE as ctest tests, each with the properties
# PROPERTIES_FILE sets. Run after each link of the executable.
#
# Whole suites, in the order of the listing, share a test of up to GROUP cases, named by its suites
# joined with "+"; a suite of more cases is split into tests of GROUP cases, named "suite:n". A suite
# in SLOW (entries "suite=seconds") is split into tests of CHUNK cases and a suite in PER_CASE into
# one test per case ("suite.case"); both get the seconds as their COST, so that ctest starts them
# before the short ones and none of them is left running alone at the end. A case in MANY_LOCKS
# ("suite.case") is left out of those tests and runs alone, with ThreadSanitizer's deadlock detector
# off: it holds more locks at once than the detector can follow.
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${status}): ${errors}")
endif()

set(content "include([==[${PROPERTIES_FILE}]==])\n")

macro(add_entry name filter cost)
  string(APPEND content
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES \${vesk_test_properties})\n")
  if(NOT "${cost}" STREQUAL "")
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES COST ${cost})\n")
  endif()
endmacro()

# The cases of `suite` in MANY_LOCKS, each its own test, taken out of `cases`; `apart` keeps their
# filters, which the group holding the rest of the suite leaves out.
macro(add_many_lock_cases)
  foreach(case IN LISTS cases)
    if("${suite}.${case}" IN_LIST MANY_LOCKS)
      string(APPEND content
        "add_test([==[${suite}.${case}]==] [==[${CMAKE_COMMAND}]==] -E env [==[TSAN_OPTIONS=detect_deadlocks=0]==] "
        "[==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
        "set_tests_properties([==[${suite}.${case}]==] PROPERTIES \${vesk_test_properties})\n")
      list(REMOVE_ITEM cases ${case})
      list(APPEND apart "${suite}.${case}")
    endif()
  endforeach()
endmacro()

# Adds the cases of `suite`, `size` at a time.
macro(add_chunks size cost)
  list(LENGTH cases count)
  set(part 0)
  set(filter "")
  set(taken 0)
  foreach(case IN LISTS cases)
    list(APPEND filter "${suite}.${case}")
    math(EXPR taken "${taken} + 1")
    list(LENGTH filter held)
    if(held EQUAL ${size} OR taken EQUAL count)
      math(EXPR part "${part} + 1")
      if(${size} EQUAL 1)
        set(name "${suite}.${case}")
      elseif(count GREATER ${size})
        set(name "${suite}:${part}")
      else()
        set(name "${suite}")
      endif()
      list(JOIN filter ":" joined)
      add_entry("${name}" "${joined}" "${cost}")
      set(filter "")
    endif()
  endforeach()
endmacro()

set(group_suites "")
set(group_cases 0)
set(apart "")

macro(flush_group)
  if(group_cases GREATER 0)
    list(JOIN group_suites "+" name)
    list(TRANSFORM group_suites APPEND ".*" OUTPUT_VARIABLE patterns)
    list(JOIN patterns ":" joined)
    if(apart)
      list(JOIN apart ":" left_out)
      string(APPEND joined "-${left_out}")
    endif()
    add_entry("${name}" "${joined}" "")
    set(group_suites "")
    set(group_cases 0)
    set(apart "")
  endif()
endmacro()

# Places the cases gathered for `suite`.
macro(flush_suite)
  if(suite)
    add_many_lock_cases()
    set(cost "")
    foreach(entry IN LISTS SLOW)
      if(entry MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
        set(cost ${CMAKE_MATCH_2})
      endif()
    endforeach()
    list(LENGTH cases count)
    if(suite IN_LIST PER_CASE)
      add_chunks(1 "${cost}")
    elseif(NOT cost STREQUAL "")
      add_chunks(${CHUNK} "${cost}")
    elseif(count GREATER GROUP)
      add_chunks(${GROUP} "")
    else()
      math(EXPR together "${group_cases} + ${count}")
      if(together GREATER GROUP)
        flush_group()
      endif()
      list(APPEND group_suites ${suite})
      math(EXPR group_cases "${group_cases} + ${count}")
    endif()
  endif()
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(cases "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( .*)?$")
    set(next ${CMAKE_MATCH_1})
    flush_suite()
    set(suite ${next})
    set(cases "")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    list(APPEND cases ${CMAKE_MATCH_1})
  endif()
endforeach()
flush_suite()
flush_group()
file(WRITE ${CTEST_FILE} "${content}")
