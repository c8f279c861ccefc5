/*
 * Builds one line of debug text from the staging options, using a helper that names the
 * case-change rule and a shared writer that appends the flag names to a string.
 */
#include "revision/stage/stage_options_text.h"

#include <fmt/core.h>

#include "error_set/debug/flag_text.h"

namespace vesk::revision {
namespace {

std::string case_change_name(CaseChange change) {
  switch (change) {
    case CaseChange::Error:
      return "Error";
    case CaseChange::Keep:
      return "Keep";
    case CaseChange::Rename:
      return "Rename";
  }
  // Reached only by a value outside the three enumerators: 7 gives "CaseChange(7)" instead of an
  // empty name.
  return fmt::format("CaseChange({})", static_cast<uint32_t>(change));
}

}  // namespace

std::string stage_options_debug_text(const StageOptions& options) {
  std::string flags;
  error_set::write_node_flags_debug(flags, options.node_flags);
  const std::string file_id =
      options.file_id ? fmt::format("Some({})", base::id16_to_hex_string(*options.file_id)) : std::string("None");
  return fmt::format("StageOptions {{ case_change: {}, node_flags: {}, file_id: {}, no_children: {}, scan: {} }}",
                     case_change_name(options.case_change), flags, file_id, options.no_children, options.scan);
}

}  // namespace vesk::revision
