#include "revision/path/node_name.h"

#include <string>

#include <fmt/format.h>

#include "error_set/convert.h"
#include "error_set/debug_text.h"

namespace vesk::revision {

bool is_valid_node_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Result<void, error_set::SizeError> check_node_name(std::string_view name) {
  const bool refused = name == ".." || (!name.empty() && name.front() == '\0') ||
                       name.find_first_of("/\\") != std::string_view::npos;
  if (!refused) return {};
  return std::unexpected(error_set::make_traced(
      error_set::SizeError(error_set::InvalidArguments{fmt::format("invalid node name: {}", name)})));
}

namespace {

// Whether `name` holds none of the bytes that one check or the other refuses wherever they stand:
// "/", "\" and NUL. One pass: every child name a scan reads is checked, most a few bytes long.
bool holds_no_refused_byte(std::string_view name) {
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

}  // namespace

Result<void, error_set::SizeError> check_child_name(std::string_view name, uint32_t node) {
  // What `is_valid_node_name` and `check_node_name` both accept, in one pass.
  if (!name.empty() && name != "." && name != ".." && holds_no_refused_byte(name)) return {};
  std::string quoted;
  error_set::append_debug_quoted(quoted, name);
  return std::unexpected(error_set::internal_from_owned_text<error_set::SizeError>(
      fmt::format("node {} has the name {}, which cannot name an entry of a directory", node, quoted)));
}

}  // namespace vesk::revision
