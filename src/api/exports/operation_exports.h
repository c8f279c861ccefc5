// Defines the blocking and the asynchronous export of each operation of one family from its lines
// of the operation table. Include it in exactly one file per family.
#pragma once

#include "api/frame/operation_entry.h"
#include "api/frame/operation_table.h"
#include "vesk/operations.h"

// Turns one table line into a constant info, a body wrapper and two C functions. Family
// file_dependency with operation add gives vesk_file_dependency_add, which returns the result of
// blocking_entry, and vesk_file_dependency_add_async, which returns nothing. Both use the same
// info and wrapper, so they run the same body. The wrapper calls the body by its qualified name,
// so its header must be included before the expansion. Info and wrapper sit in an unnamed
// namespace, but the C functions have external linkage, so expanding a line in a second file would
// define them twice.
#define VESK_DEFINE_OPERATION_EXPORTS(family, operation, Record, command, shape, body)                      \
  namespace {                                                                                             \
  constexpr ::vesk::api::OperationInfo family##_##operation##_info{                                       \
      "vesk_" #family "_" #operation, #Record, command, ::vesk::api::OperationShape::shape};              \
  constexpr auto family##_##operation##_body = [](::vesk::api::OperationCall& call, const Record& record) { \
    return ::vesk::api::body(call, record);                                                               \
  };                                                                                                      \
  }                                                                                                       \
  extern "C" int32_t vesk_##family##_##operation(const VeskCommonArgs* common, const Record* args,         \
                                                 void* context, VeskCallback callback) {                  \
    return ::vesk::api::blocking_entry(family##_##operation##_info, common, args, context, callback,      \
                                       family##_##operation##_body);                                      \
  }                                                                                                       \
  extern "C" void vesk_##family##_##operation##_async(const VeskCommonArgs* common, const Record* args,    \
                                                      void* context, VeskCallback callback) {             \
    ::vesk::api::async_entry(family##_##operation##_info, common, args, context, callback,                \
                             family##_##operation##_body);                                                \
  }
