// What the revision client reads from the wire besides the plain fields: a wire branch record
// turned into a branch of the listing (texts moved out, the id and the latest signature read from
// the leading bytes of their fields, a shorter field giving zero bytes, the stack converted entry
// by entry; the deleted flag and the metadata address are not carried over), and the revision
// listing's strategy header as it is logged. Neither fails. Pure; thread-safe.
#pragma once

#include <string>

#include "transport/grpc/revision_client.h"

namespace vesk::common::v1 {
class Branch;
}  // namespace vesk::common::v1

namespace vesk::transport::grpc {

RemoteBranch branch_from_wire(vesk::common::v1::Branch&& wire);

// The header's text when every byte is visible ASCII, a blank or a tab, else "unknown".
std::string revision_list_strategy_text(const std::string& value);

}  // namespace vesk::transport::grpc
