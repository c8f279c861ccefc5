// Whole-file replacement for the stores' small files (bucket files, level markers): the bytes go to
// `<path>.tmp`, which is renamed over the path, so a reader sees the old file or the new one, never a
// torn one. The data reaches stable storage before it replaces an existing file; with `sync` also
// before it creates one. Thread-safe per path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "storage/local/local_store_error.h"

namespace vesk::storage {

using ByteSpans = std::span<const std::span<const uint8_t>>;

// The messages a file kind gives the failures of the replacement's steps; an empty one takes the
// general message ("opening <temporary path>", "writing file", "syncing file", "renaming <temporary
// path>"). `pieces` holds one message per piece, or none.
struct ReplaceStepMessages {
  std::string_view opening;
  std::span<const std::string_view> pieces;
  std::string_view syncing;
  std::string_view renaming;
};

// Writes `pieces` back to back into `<path>.tmp` (creating missing parent directories), syncs it when
// `sync` is set and renames it over `path`. On failure the temporary file is removed and `path` is
// untouched; the failed step's message is the error's newest frame. `what` names the file kind for
// fault injection. The directory is not synced here.
StoreResult<void> replace_file(const std::filesystem::path& path, ByteSpans pieces, bool sync,
                               std::string_view what, const ReplaceStepMessages& messages = {});

// Flushes a directory's entries to stable storage; returns the errno on failure, 0 on success.
int sync_directory(const std::filesystem::path& directory);

// Reads exactly `size` bytes at `offset`; returns 0, or the errno (EIO for a short read).
int read_exact(int fd, uint8_t* data, size_t size, uint64_t offset);

// Writes all `size` bytes at `offset`; returns 0 or the errno.
int write_all(int fd, const uint8_t* data, size_t size, uint64_t offset);

}  // namespace vesk::storage
