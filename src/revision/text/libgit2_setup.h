// Setting libgit2 up, once per process, for the text merges and diffs that use it. Its set-up reads
// files (its own and the TLS library's configuration), so the opening of a repository runs it on
// the blocking pool, and the merges and diffs on the workers find it done.
#pragma once

namespace vesk::revision {

void set_up_libgit2();

}  // namespace vesk::revision
