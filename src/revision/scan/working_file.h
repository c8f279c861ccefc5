// Whether a working-tree entry still matches its side-1 node. The executable bit, the size and the
// file's modification-time record answer most calls; a file is hashed only when they cannot. A hash
// that differs from the node's address means other content for a file of at most one fragment's size;
// for a longer one, a byte comparison with the stored content settles it. Nothing
// here changes a node or a state; only the modification-time record of a confirmed file is written,
// when its times are old enough to vouch for it.
// Safe from any number of tasks at once; the file-limit permit of the fragment engine bounds hashing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/scan/file_mtime_record.h"
#include "revision/scan/scan_types.h"
#include "revision/state/state_error.h"
#include "revision/util/file_stamp.h"

namespace vesk::revision {

// The executable bit a file node keeps for a working-tree entry (bit 0 of its `mode`): 1 for a
// regular file whose owner-execute bit is set, else 0.
constexpr uint16_t executable_mode_of(const struct stat& metadata) {
  return S_ISREG(metadata.st_mode) && (metadata.st_mode & S_IXUSR) != 0 ? 1 : 0;
}

// Whether a regular file's executable bit differs from its file node's: a change of the file,
// whatever its content.
constexpr bool executable_bit_differs(const Node& node, const struct stat& metadata) {
  return (node.mode & 1) != executable_mode_of(metadata);
}

// Files above this size are never compared byte by byte.
inline constexpr uint64_t kMaxComparedFileSize = 1073741824;
// Files up to this size (inclusive) are compared in memory; larger ones as a stream.
inline constexpr uint64_t kWholeBufferCompareSize = 4194304;

// `address` is all zero when the decision was made without hashing; otherwise the address the
// working file's content has, which may differ from the node's even when unchanged.
struct WorkingFileCheck {
  bool modified = false;
  base::Address address{};
};

struct EntryCheck {
  EntryOutcome outcome = EntryOutcome::Unchanged;
  base::Address address{};  // meaningful for outcomes 0 and 1 only
};

// Classifies an entry (`metadata` as listed, through links) against its side-1 node. `side2` is
// given only when side 2 has a node at the path; without it, or when its content address differs,
// the modification-time record is not consulted.
asio::awaitable<StateResult<EntryCheck>> check_working_file(std::optional<Node> side1,
                                                            std::optional<Node> side2,
                                                            RepositoryRef repository,
                                                            struct stat metadata, RepoPath path);

// The outcome `check_working_file` gives when neither hashing nor reading the file is needed: by the
// entry's type, its executable bit, its size or its modification-time record; none when the file
// must be hashed. The arguments are borrowed for the awaited call.
asio::awaitable<std::optional<EntryCheck>> check_working_file_at_once(const std::optional<Node>& side1,
                                                                      const std::optional<Node>& side2,
                                                                      const RepositoryRef& repository,
                                                                      const struct stat& metadata,
                                                                      const RepoPath& path);

// Whether the regular file at `path` still holds `node`'s content; `stamp` comes from one metadata
// read. Fails only when the file must be hashed and the context has no working tree.
asio::awaitable<StateResult<WorkingFileCheck>> store_working_file(RepositoryRef repository, Node node,
                                                                  RepoPath path, FileStamp stamp,
                                                                  bool ignore_recorded_mtime);

// Files up to this size that must be hashed are checked with the others of their directory.
inline constexpr uint64_t kCheckedTogetherFileSize = 16384;

// A regular file on a file node, as `store_working_file` takes it once the size and the record could
// not decide.
struct FileToHash {
  Node node;
  RepoPath path;
  FileStamp stamp;
};

// Whether `check_files_together` may decide a file of `size` bytes on `node`: a small file whose
// node has content, in a repository with a working tree.
bool checks_together(const RepositoryContext& repository, const Node& node, uint64_t size);

// The outcomes `check_working_file` gives files that `checks_together` admits, made together so that a
// directory of many changed files costs one blocking job, not a few per file: that job reads each
// file whole and hashes it, and the address decides, as it does for a file of one fragment; the
// records follow on the calling task. A file's answer is none where this cannot decide it (the file
// has gone, cannot be read or is no longer small): `store_working_file` then decides it.
asio::awaitable<std::vector<std::optional<EntryCheck>>> check_files_together(RepositoryRef repository,
                                                                             std::vector<FileToHash> files);

// The outcome `check_working_file` gives a regular file on a file node, decided without an await on a
// blocking thread: by the entry's type, its executable bit, its size, `recorded` (the file's
// modification-time record as the store holds it, empty for none), or, for a file `checks_together`
// admits, by reading and hashing it whole. None when it needs more (a larger file of the node's size,
// or one that cannot be read).
// Records nothing: a file proven unchanged by its hash gets its record from `check_working_file`.
std::optional<EntryCheck> check_working_file_now(const RepositoryContext& repository, const Node& side1,
                                                 const std::optional<Node>& side2, const struct stat& metadata,
                                                 const RepoPath& path, const FileMtimeRecord& recorded);

// True when the file at `full_path` holds exactly the stored content of `address` and is `size`
// bytes long. Every failure gives false.
asio::awaitable<bool> working_file_matches_stored(base::AddressWithId address,
                                                  std::filesystem::path full_path,
                                                  RepositoryRef repository, uint64_t size);

}  // namespace vesk::revision
