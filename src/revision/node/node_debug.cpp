/*
 * Formats a node record by passing its fields to a `DebugRecord` in storage order;
 * `node_debug_text` is the same step run on an empty string, so a field added to `Node` needs
 * adding in `append_node_debug` alone.
 */
#include "revision/node/node_debug.h"

#include "error_set/debug_record.h"

namespace vesk::revision {

void append_node_debug(std::string& out, const Node& node) {
  error_set::DebugRecord record(out, "Node");
  record.number("flags", node.flags)
      .number("mode", node.mode)
      .number("_unused", node._unused)
      .number("child", node.child)
      .number("parent", node.parent)
      .number("sibling", node.sibling)
      .number("name_offset", node.name_offset)
      .number("name_length", node.name_length)
      .number("reserved", node.reserved)
      .number("name_hash", node.name_hash)
      .number("size", node.size);
  // The address is not a number, so its own formatter writes it, before `finish` ends the record.
  base::fmt_address_with_id(record.field("address"), node.address);
  record.finish();
}

std::string node_debug_text(const Node& node) {
  std::string out;
  append_node_debug(out, node);
  return out;
}

}  // namespace vesk::revision
