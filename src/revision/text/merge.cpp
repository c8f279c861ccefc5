/*
 * Lends three texts to libgit2's file merge and copies the result into a string of its own before
 * freeing libgit2's buffer. Conflicts count as success and are flagged in the result; an error
 * means that the set-up or the merge call failed.
 */
#include "revision/text/merge.h"

#include <git2.h>

#include "revision/text/libgit2_setup.h"

namespace vesk::revision {
namespace {

// Borrows the bytes without copying, so the viewed text must outlive the merge call.
git_merge_file_input input_of(std::string_view bytes) {
  git_merge_file_input input = GIT_MERGE_FILE_INPUT_INIT;
  input.ptr = bytes.data();
  input.size = bytes.size();
  return input;
}

// libgit2 keeps its last error per thread, so read it on the thread of the failed call, before
// calling libgit2 again.
std::string last_error_text() {
  const git_error* error = git_error_last();
  return error && error->message ? error->message : "three-way merge failed";
}

}  // namespace

std::expected<TextMerge, std::string> merge_text_with_markers(std::string_view ancestor,
                                                              std::string_view ours,
                                                              std::string_view theirs,
                                                              const MergeLabels& labels) {
  auto ready = set_up_libgit2();
  if (!ready) return std::unexpected(std::move(ready.error()));
  // Labels must be NUL-terminated for the merge engine.
  std::string ours_label(labels.ours), ancestor_label(labels.ancestor), theirs_label(labels.theirs);
  git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
  // The options hold bare pointers: the three label strings must stay alive and unchanged until
  // the merge returns.
  options.our_label = ours_label.c_str();
  options.ancestor_label = ancestor_label.c_str();
  options.their_label = theirs_label.c_str();
  options.flags = GIT_MERGE_FILE_STYLE_DIFF3;
  options.marker_size = 7;
  git_merge_file_input base_input = input_of(ancestor);
  git_merge_file_input ours_input = input_of(ours);
  git_merge_file_input theirs_input = input_of(theirs);
  git_merge_file_result result{};
  if (git_merge_file(&result, &base_input, &ours_input, &theirs_input, &options) != 0) {
    return std::unexpected(last_error_text());
  }
  // The explicit length keeps NUL bytes in the merged text.
  TextMerge merge{std::string(result.ptr ? result.ptr : "", result.len), result.automergeable == 0};
  git_merge_file_result_free(&result);
  return merge;
}

}  // namespace vesk::revision
