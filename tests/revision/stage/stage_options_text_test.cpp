// The staging options as the staging log lines print them.
#include "revision/stage/stage_options_text.h"

#include <gtest/gtest.h>

namespace vesk::revision {
namespace {

// Prints three option sets and compares the complete text, covering each case_change value, both
// forms of the id and flags with and without names.
TEST(StageOptionsText, NamesTheRuleAndTheFlagsAndWrapsTheId) {
  base::Id16 id{};
  // Sixteen equal bytes give thirty-two hex digits, which makes a dropped or shortened id easy to
  // see.
  id.bytes.fill(0xab);
  struct Case {
    StageOptions options;
    const char* text;
  };
  // Flags 0x31 are printed by name, while 0 and 0x4000 fall back to hex.
  const Case cases[] = {
      {StageOptions{},
       "StageOptions { case_change: Error, node_flags: NodeFlags(0x0), file_id: None, no_children: false, "
       "scan: false }"},
      {StageOptions{.case_change = CaseChange::Keep, .node_flags = 0x31, .scan = true},
       "StageOptions { case_change: Keep, node_flags: NodeFlags(File | Staged | StagedModify), file_id: None, "
       "no_children: false, scan: true }"},
      {StageOptions{.case_change = CaseChange::Rename, .node_flags = 0x4000, .file_id = id, .no_children = true},
       "StageOptions { case_change: Rename, node_flags: NodeFlags(0x4000), "
       "file_id: Some(abababababababababababababababab), no_children: true, scan: false }"},
  };
  for (const Case& c : cases) EXPECT_EQ(stage_options_debug_text(c.options), c.text);
}

}  // namespace
}  // namespace vesk::revision
