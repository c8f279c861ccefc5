// Debug text of the node record as log lines and error texts show it: "Node { ... }" with its twelve
// fields in storage order, the flags as a plain number and the address as "<64 hex>-<32 hex>".
// Pure functions of the record; safe on any thread.
#pragma once

#include <string>

#include "revision/node/node.h"

namespace vesk::revision {

void append_node_debug(std::string& out, const Node& node);
std::string node_debug_text(const Node& node);

}  // namespace vesk::revision
