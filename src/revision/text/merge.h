// Line-based three-way merge of texts in diff3 style: regions changed on one side only (or alike on
// both) are taken, differing changes become conflict blocks with "<<<<<<< ", "||||||| ", "=======",
// ">>>>>>> " marker lines. Works on bytes, never on decoded text. Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vesk::revision {

struct MergeLabels {
  std::string_view ours = "ours";
  std::string_view ancestor = "original";
  std::string_view theirs = "theirs";
};

struct TextMerge {
  std::string merged;
  bool conflicts = false;
};

// The merged bytes, or a text saying why the merge engine could not run (out of memory, or its
// library could not be loaded).
std::expected<TextMerge, std::string> merge_text_with_markers(std::string_view ancestor,
                                                              std::string_view ours,
                                                              std::string_view theirs,
                                                              const MergeLabels& labels = {});

}  // namespace vesk::revision
