// Which operations change a repository and so run holding its write token: the frame takes the
// token of the call's repository path before the command log lines, so that two writing calls on
// one repository of this process run one after the other, while reading calls run beside them.
// One overload per writing operation; an operation's arguments may decide (a repair that writes,
// a check that only reads).
#pragma once

#include "vesk/vesk.h"

namespace vesk::api {

template <class Record>
constexpr bool takes_write_token(const Record&) {
  return false;
}

}  // namespace vesk::api
