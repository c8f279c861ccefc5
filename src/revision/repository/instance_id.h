// The identity of one working copy of a repository: a 16-byte id, a version 7 UUID (time-ordered,
// random low part), kept as exactly its 16 raw bytes in the file "instance" directly inside the
// repository directory (no header, no newline). The id keeps the working copy's anchors apart from
// those of other working copies sharing the repository's stores. Thread-safe; the asynchronous write
// runs on the blocking pool inside the caller's context.
#pragma once

#include <filesystem>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/io_error.h"

namespace vesk::revision {

inline constexpr std::string_view kInstanceIdFileName = "instance";

// The id file of the repository directory `repository_dir` (".vesk" or ".zub").
std::filesystem::path instance_id_file_path(const std::filesystem::path& repository_dir);

// Opens an id file of the repository directory (the instance's, or the repository's "id") read-only
// and reads exactly 16 bytes. A missing file fails with the not-found error (`is_not_found`); a
// shorter one with an input-output error "failed to fill whole buffer".
IoResult<base::Id16> read_id_file(const std::filesystem::path& path);

// Creates or truncates the file (mode 0666 less the umask) and writes the 16 bytes of `id`.
asio::awaitable<StepResult<IoResult<void>>> write_instance_id_file(std::filesystem::path path, base::Id16 id);

// A fresh version 7 UUID: milliseconds since the Unix epoch in the first 48 bits, then the version,
// the variant and random bits from the system's random source.
base::Id16 new_instance_id();

}  // namespace vesk::revision
