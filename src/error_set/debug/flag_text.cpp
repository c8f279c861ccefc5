/*
 * Turns 16-bit flag values into debug text by walking a name table once and crossing off the bits
 * each written name accounts for. Both tables feed one routine, so table order decides the
 * wording: a base bit listed early is named before the combined values built on it. The two public
 * debug writers share a helper that adds the type name and parentheses.
 */
#include "error_set/debug/flag_text.h"

#include <fmt/format.h>

#include <array>

namespace vesk::error_set {
namespace {

// Node value 0x30 reads "Staged | StagedModify": Staged takes 0x10, then StagedModify still
// explains 0x20. With StagedModify listed first, its name would stand alone.
constexpr std::array<FlagName, 27> kNodeFlagNames{{
    {"NoFlags", 0x0},
    {"File", 0x1},
    {"Link", 0x2},
    {"ExternalNameDeprecated", 0x4},
    {"Dirty", 0x8},
    {"Staged", 0x10},
    {"StagedModify", 0x30},
    {"StagedAdd", 0x50},
    {"StagedDelete", 0x90},
    {"StagedMove", 0x110},
    {"StagedCopy", 0x210},
    {"StagedMerge", 0x410},
    {"StagedMergeConflict", 0xc10},
    {"StagedMergeResolved", 0x1c10},
    {"StagedMergeMine", 0x2410},
    {"StagedMergeTheirs", 0x4410},
    {"StagedBits", 0x7ff0},
    {"StagedMergeBits", 0x7c10},
    {"ActionBits", 0x3e0},
    {"MergeBits", 0x7c00},
    {"DirtyModify", 0x28},
    {"DirtyAdd", 0x48},
    {"DirtyDelete", 0x88},
    {"DirtyMove", 0x108},
    {"DirtyCopy", 0x208},
    {"DirtyBits", 0x3e8},
    {"Discarded", 0x8000},
}};

constexpr std::array<FlagName, 10> kChangeFlagNames{{
    {"None", 0x0},
    {"Modify", 0x1},
    {"Merge", 0x2},
    {"Conflict", 0x6},
    {"ConflictResolved", 0xe},
    {"ConflictAutomerged", 0x16},
    {"ConflictMine", 0x26},
    {"ConflictTheirs", 0x46},
    {"Staged", 0x80},
    {"Dirty", 0x100},
}};

void write_flags_debug(std::string& out, std::string_view type, uint16_t value,
                       std::span<const FlagName> names) {
  out += type;
  out += '(';
  write_flag_text(out, value, names);
  out += ')';
}

}  // namespace

void write_flag_text(std::string& out, uint16_t value, std::span<const FlagName> names) {
  // Zero is settled here, so the names NoFlags and None never reach the output.
  if (value == 0) {
    out += "0x0";
    return;
  }
  uint16_t unexplained = value;
  bool first = true;
  for (const FlagName& flag : names) {
    if (unexplained == 0) break;
    // Tested against the full value, since shared bits may already be crossed off: for change
    // flags 0x26, ConflictMine still matches after Merge and Conflict took 0x6.
    const bool all_set = (flag.bits & value) == flag.bits;
    if (flag.bits == 0 || !all_set || (flag.bits & unexplained) == 0) continue;
    if (!first) out += " | ";
    out += flag.name;
    first = false;
    unexplained = static_cast<uint16_t>(unexplained & ~flag.bits);
  }
  // A node value of 0x20 without its base bit matches no name and ends up here.
  if (unexplained != 0) {
    if (!first) out += " | ";
    out += fmt::format("0x{:x}", unexplained);
  }
}

std::span<const FlagName> node_flag_names() { return kNodeFlagNames; }
std::span<const FlagName> change_flag_names() { return kChangeFlagNames; }

void write_node_flags_debug(std::string& out, uint16_t value) {
  write_flags_debug(out, "NodeFlags", value, kNodeFlagNames);
}

void write_change_flags_debug(std::string& out, uint16_t value) {
  write_flags_debug(out, "Flags", value, kChangeFlagNames);
}

}  // namespace vesk::error_set
