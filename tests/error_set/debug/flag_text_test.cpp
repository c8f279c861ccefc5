/*
 * Checks the debug text of two 16-bit flag words, one for nodes and one for changes. Both tests
 * walk a table of values, let the writer append to a fresh string and compare the whole text, so
 * the order of the names, the separators and the hexadecimal remainder are all pinned. A word
 * without any bit set prints as 0x0 instead of empty parentheses.
 */
#include "error_set/debug/flag_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vesk::error_set;

TEST(FlagText, NodeFlagsNameEveryBitOnce) {
  struct Case {
    uint16_t value;
    std::string text;
  };
  const Case cases[] = {
      {0x0, "NodeFlags(0x0)"},
      {0x1, "NodeFlags(File)"},
      {0x9, "NodeFlags(File | Dirty)"},
      {0xc, "NodeFlags(ExternalNameDeprecated | Dirty)"},
      {0x50, "NodeFlags(Staged | StagedAdd)"},
      // a name overlapping earlier names is still written when it adds a bit
      {0x31, "NodeFlags(File | Staged | StagedModify)"},
      {0xc11, "NodeFlags(File | Staged | StagedMerge | StagedMergeConflict)"},
      {0x8000, "NodeFlags(Discarded)"},
      // bits no name covers alone are shown as hexadecimal, after the names
      {0x4000, "NodeFlags(0x4000)"},
      {0x4001, "NodeFlags(File | 0x4000)"},
      {0xffff,
       "NodeFlags(File | Link | ExternalNameDeprecated | Dirty | Staged | StagedModify | StagedAdd | "
       "StagedDelete | StagedMove | StagedCopy | StagedMerge | StagedMergeConflict | "
       "StagedMergeResolved | StagedMergeMine | StagedMergeTheirs | Discarded)"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_node_flags_debug(out, c.value);
    EXPECT_EQ(out, c.text) << std::hex << c.value;
  }
}

TEST(FlagText, ChangeFlags) {
  struct Case {
    uint16_t value;
    std::string text;
  };
  // The same bit has another name than in the node table: 0x1 is Modify here and File there. 0x301
  // splits into 0x1 for Modify, 0x100 for Dirty and the unnamed 0x200, which comes last.
  const Case cases[] = {
      {0x0, "Flags(0x0)"},
      {0x6, "Flags(Merge | Conflict)"},
      {0xe, "Flags(Merge | Conflict | ConflictResolved)"},
      {0x81, "Flags(Modify | Staged)"},
      {0x200, "Flags(0x200)"},
      {0x301, "Flags(Modify | Dirty | 0x200)"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_change_flags_debug(out, c.value);
    EXPECT_EQ(out, c.text) << std::hex << c.value;
  }
}

}  // namespace
