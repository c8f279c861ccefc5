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

// Writes `pieces` back to back into `<path>.tmp` (creating missing parent directories), syncs it when
// `sync` is set and renames it over `path`. On failure the temporary file is removed and `path` is
// untouched. `what` names the file kind for fault injection. The directory is not synced here.
StoreResult<void> replace_file(const std::filesystem::path& path, ByteSpans pieces, bool sync,
                               std::string_view what);

// Flushes a directory's entries to stable storage; returns the errno on failure, 0 on success.
int sync_directory(const std::filesystem::path& directory);

// Reads exactly `size` bytes at `offset`; returns 0, or the errno (EIO for a short read).
int read_exact(int fd, uint8_t* data, size_t size, uint64_t offset);

// Writes all `size` bytes at `offset`; returns 0 or the errno.
int write_all(int fd, const uint8_t* data, size_t size, uint64_t offset);

}  // namespace vesk::storage
