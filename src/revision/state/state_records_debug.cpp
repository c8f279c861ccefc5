/*
 * Appends the debug text of two state records to a caller's string, field by field through a
 * `DebugRecord`; the order of the calls is the order of the fields. The functions that return a
 * string run the appending ones on an empty string.
 */
#include "revision/state/state_records_debug.h"

#include "error_set/debug_record.h"

namespace vesk::revision {

void append_file_metadata_debug(std::string& out, const NodeFileMetadata& record) {
  error_set::DebugRecord writer(out, "NodeFileMetadata");
  base::fmt_address32_hex(writer.field("metadata"), record.metadata);
  base::fmt_id16_hex(writer.field("repository"), record.repository);
  // The reference is kept so that brackets, comma and both hashes land in this one field; start no
  // other field before the closing bracket.
  std::string& revision = writer.field("revision");
  revision += '[';
  base::fmt_address32_hex(revision, record.revision[0]);
  revision += ", ";
  base::fmt_address32_hex(revision, record.revision[1]);
  revision += ']';
  error_set::append_debug_number_pair(writer.field("node"), record.node[0], record.node[1]);
  error_set::append_debug_number_pair(writer.field("action"), record.action[0], record.action[1]);
  error_set::append_debug_number_pair(writer.field("flags"), record.flags[0], record.flags[1]);
  writer.finish();
}

std::string file_metadata_debug_text(const NodeFileMetadata& record) {
  std::string out;
  append_file_metadata_debug(out, record);
  return out;
}

void append_node_link_debug(std::string& out, const NodeLink& link) {
  error_set::DebugRecord writer(out, "NodeLink");
  writer.number("node", link.node);
  base::fmt_id16_hex(writer.field("repository"), link.repository_id);
  // The label is "revision" although the member is `state_address`.
  base::fmt_address32_hex(writer.field("revision"), link.state_address);
  writer.finish();
}

std::string node_link_debug_text(const NodeLink& link) {
  std::string out;
  append_node_link_debug(out, link);
  return out;
}

}  // namespace vesk::revision
