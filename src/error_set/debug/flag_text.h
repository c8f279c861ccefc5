// The text of a 16-bit flag set in debug output: the names of a table of named values, tried in
// order, each written when all its bits are set and it explains at least one bit not yet named,
// joined by " | ", then any bits no name explains as "0x" and hexadecimal; 0 is "0x0". The tables of
// node flags and of node-change flags live here. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::error_set {

struct FlagName {
  std::string_view name;
  uint16_t bits;
};

void write_flag_text(std::string& out, uint16_t value, std::span<const FlagName> names);

// The named values of a node's flags and of a node change's flags, in the order they are tried.
std::span<const FlagName> node_flag_names();
std::span<const FlagName> change_flag_names();

// "NodeFlags(File | Dirty)" and "Flags(Merge | Conflict)".
void write_node_flags_debug(std::string& out, uint16_t value);
void write_change_flags_debug(std::string& out, uint16_t value);

}  // namespace vesk::error_set
