// Whole-file reads and replacements of the token store's small files. A replacement writes a new
// file beside the old one and renames it over it, so that a failure part-way (a full disk, a crash)
// leaves the previous content whole instead of an empty or half-written file. Blocking; callers
// serialise writers with the file's lock file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace vesk::credential {

// Which step of a replacement failed: creating the new file, or writing and renaming it.
struct ReplaceFileError {
  enum class Step { Open, Write };
  Step step;
  base::IoError error;
};

// Replaces the content of `path` with `content`. The file keeps the mode it had; a new file gets
// `new_file_mode` reduced by the file-creation mask. With `forced_mode`, the file has exactly that
// mode afterwards.
std::expected<void, ReplaceFileError> replace_file_content(const std::filesystem::path& path,
                                                           std::string_view content, mode_t new_file_mode,
                                                           std::optional<mode_t> forced_mode = std::nullopt);

// The whole content of the open descriptor `fd`, read from its current position.
base::IoResult<std::string> read_whole_descriptor(int fd);

}  // namespace vesk::credential
