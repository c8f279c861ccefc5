// One filled message of every service's interesting shapes (nested records, repeated fields,
// optional fields, oneof alternatives, the well-known types), for round trips and mutation tests.
#pragma once

#include <memory>
#include <vector>

#include <google/protobuf/message.h>

namespace vesk::proto::testing {

std::vector<std::unique_ptr<google::protobuf::Message>> filled_messages();

}  // namespace vesk::proto::testing
