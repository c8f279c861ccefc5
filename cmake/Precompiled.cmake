# Precompiled headers: the headers nearly every unit of a target reads, directly or through the runtime
# and error headers, parsed once per target instead of once per unit. Angle-bracket names keep the
# generated header free of the checkout's path, so a compiler cache serves it to any clone.
set(VESK_PCH_STANDARD
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <deque> <expected> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <shared_mutex> <span> <sstream> <string> <string_view>
  <unordered_map> <utility> <variant> <vector>)
set(VESK_PCH_RUNTIME
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/use_awaitable.hpp>
  <fmt/core.h> <fmt/format.h>)
set(VESK_PCH_ERRORS <error_set/convert.h> <error_set/traced.h> <error_set/traced_text.h>)
set(VESK_PCH_TESTS <gmock/gmock.h> <gtest/gtest.h>)

# Gives `target` a precompiled header of the standard headers; RUNTIME adds asio and fmt, ERRORS the
# traced-error headers (targets above the error component), TESTS the test framework.
function(vesk_precompile target)
  cmake_parse_arguments(ARG "RUNTIME;ERRORS;TESTS" "" "" ${ARGN})
  set(headers ${VESK_PCH_STANDARD})
  if(ARG_RUNTIME)
    list(APPEND headers ${VESK_PCH_RUNTIME})
  endif()
  if(ARG_ERRORS)
    list(APPEND headers ${VESK_PCH_ERRORS})
  endif()
  if(ARG_TESTS)
    list(APPEND headers ${VESK_PCH_TESTS})
  endif()
  # C units of the target (if any) get none: the headers are C++.
  set(cxx_headers "")
  foreach(header ${headers})
    string(REPLACE ">" "$<ANGLE-R>" header ${header})
    list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${cxx_headers})
endfunction()
