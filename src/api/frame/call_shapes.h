// Operations whose call shape depends on their arguments. User information without ids is the
// lookup of the current user from the stored tokens: it runs as local user information does, in a
// frame of its own that needs no repository and writes no command log lines. Every other operation
// keeps the shape its line of the operation table gives. Immutable; safe from any thread.
#pragma once

#include "api/frame/operation_info.h"
#include "vesk/vesk.h"

namespace vesk::api {

template <class Record>
const OperationInfo& call_info(const OperationInfo& info, const Record&) {
  return info;
}

const OperationInfo& call_info(const OperationInfo& info, const VeskAuthUserInfoArgs& args);

}  // namespace vesk::api
