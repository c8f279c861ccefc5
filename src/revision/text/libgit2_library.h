// libgit2, behind the text diffs and merges, opened the first time one of them needs it rather than
// when the process loads libvesk.so: it and the libraries it depends on cost a few milliseconds to
// load, which most processes never need. Its functions are reached through forwarding functions of
// the prototypes its headers declare, so the diffs and merges call them as they stand. Opening reads
// files: call load_libgit2() off the runtime's workers (libgit2_setup.h does). Safe from any thread.
#pragma once

#include <expected>
#include <string>

namespace vesk::revision {

// Opens libgit2 and finds its functions, once per process; later calls answer the first call's
// outcome. "Failed to load libgit2: <reason>" when it cannot be opened or lacks a function.
std::expected<void, std::string> load_libgit2();

// Opens the library named `soname` as libgit2 and finds its functions, apart from the one the
// process uses: what load_libgit2() would answer if libgit2 had that name.
std::expected<void, std::string> open_libgit2_as(const char* soname);

}  // namespace vesk::revision
