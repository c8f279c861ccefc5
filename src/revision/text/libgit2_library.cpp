/*
 * Defines libgit2's C functions under their own names and passes each call to a pointer found in
 * the library opened at run time. One macro list produces both the pointer table and the resolver
 * that fills it. The table sits in a function-local static, and the forwarding functions reach it
 * through one template, naming their slot as a member pointer.
 */
#include "revision/text/libgit2_library.h"

#include <git2.h>

#include "base/shared_library.h"
#include "library_sonames.h"

namespace vesk::revision {
namespace {

// The functions of libgit2 that the diffs and merges call.
#define VESK_LIBGIT2_FUNCTIONS(X) \
  X(git_error_last)               \
  X(git_libgit2_init)             \
  X(git_merge_file)               \
  X(git_merge_file_result_free)   \
  X(git_patch_free)               \
  X(git_patch_from_buffers)       \
  X(git_patch_get_hunk)           \
  X(git_patch_get_line_in_hunk)   \
  X(git_patch_num_hunks)

// The slots bear the names of the libgit2 functions, which expressions such as
// `&Libgit2Functions::git_merge_file` rely on. A further function needs an entry in the list and a
// forwarding function below.
struct Libgit2Functions {
  VESK_LIBGIT2_FUNCTIONS(VESK_LIBRARY_SLOT)
};

using LoadedLibgit2 = std::expected<Libgit2Functions, std::string>;

VESK_LIBRARY_RESOLVER(resolve_libgit2, Libgit2Functions, VESK_LIBGIT2_FUNCTIONS)

LoadedLibgit2 open_libgit2_functions(const char* soname) {
  return base::open_library_functions<Libgit2Functions>("libgit2", soname, resolve_libgit2);
}

// The static is initialized once even when several threads arrive together, and a failure is kept
// like a success: later calls do not retry the opening.
const LoadedLibgit2& loaded_libgit2() {
  static const LoadedLibgit2 loaded = open_libgit2_functions(sonames::kLibgit2);
  return loaded;
}

// `slot` picks the table entry at compile time, while the table itself is reached through the
// accessor given to call_loaded.
template <auto slot, class... Args>
auto call_libgit2(Args... args) {
  return base::call_loaded<&loaded_libgit2, slot>(args...);
}

}  // namespace

std::expected<void, std::string> load_libgit2() { return base::load_outcome(loaded_libgit2()); }

// Opens into a temporary, so the process-wide table stays as it is whatever the outcome.
std::expected<void, std::string> open_libgit2_as(const char* soname) {
  return base::load_outcome(open_libgit2_functions(soname));
}

}  // namespace vesk::revision

// The forwarding functions, one per function the diffs and merges call.
using vesk::revision::Libgit2Functions;

// git2.h declares these functions with C linkage outside any namespace, so their definitions stand
// at global scope for callers to link to them.
const git_error* git_error_last(void) { return vesk::revision::call_libgit2<&Libgit2Functions::git_error_last>(); }

int git_libgit2_init(void) { return vesk::revision::call_libgit2<&Libgit2Functions::git_libgit2_init>(); }

int git_merge_file(git_merge_file_result* out, const git_merge_file_input* ancestor, const git_merge_file_input* ours,
                   const git_merge_file_input* theirs, const git_merge_file_options* opts) {
  return vesk::revision::call_libgit2<&Libgit2Functions::git_merge_file>(out, ancestor, ours, theirs, opts);
}

// Releases memory that libgit2 allocated for the result, so it has to reach the same loaded
// library as git_merge_file.
void git_merge_file_result_free(git_merge_file_result* result) {
  vesk::revision::call_libgit2<&Libgit2Functions::git_merge_file_result_free>(result);
}

void git_patch_free(git_patch* patch) { vesk::revision::call_libgit2<&Libgit2Functions::git_patch_free>(patch); }

int git_patch_from_buffers(git_patch** out, const void* old_buffer, size_t old_len, const char* old_as_path,
                           const void* new_buffer, size_t new_len, const char* new_as_path,
                           const git_diff_options* opts) {
  return vesk::revision::call_libgit2<&Libgit2Functions::git_patch_from_buffers>(out, old_buffer, old_len, old_as_path,
                                                                         new_buffer, new_len, new_as_path, opts);
}

int git_patch_get_hunk(const git_diff_hunk** out, size_t* lines_in_hunk, git_patch* patch, size_t hunk_idx) {
  return vesk::revision::call_libgit2<&Libgit2Functions::git_patch_get_hunk>(out, lines_in_hunk, patch, hunk_idx);
}

int git_patch_get_line_in_hunk(const git_diff_line** out, git_patch* patch, size_t hunk_idx, size_t line_of_hunk) {
  return vesk::revision::call_libgit2<&Libgit2Functions::git_patch_get_line_in_hunk>(out, patch, hunk_idx, line_of_hunk);
}

size_t git_patch_num_hunks(const git_patch* patch) {
  return vesk::revision::call_libgit2<&Libgit2Functions::git_patch_num_hunks>(patch);
}
