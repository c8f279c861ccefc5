// Whether a working-tree file still holds conflict marker lines, read in UTF-16 when it carries a
// UTF-16 byte-order mark and line by line otherwise. Blocking; safe from any thread.
#pragma once

#include <filesystem>

#include "revision/util/io_error.h"

namespace vesk::revision {

// False for a missing file and when a line cannot be read; an error only when an existing file
// cannot be opened, or a UTF-16 file cannot be read to its end.
IoResult<bool> file_has_conflict_markers_blocking(const std::filesystem::path& path);

}  // namespace vesk::revision
