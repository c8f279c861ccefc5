// Whole-file reads and replacements of the small configuration files (`config.toml`, `layer.toml`).
// A file is replaced through a new file beside it that is synced and renamed over it, so a reader
// sees the old text or the new one and a failed save leaves the old file as it was. The files are
// not locked. Blocking calls.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::revision {

// The whole text of `path`; none when no such file exists.
std::expected<std::optional<std::string>, std::error_code> read_config_file_text(const std::filesystem::path& path);

// The step of a replacement that failed: making the new file (or putting it in the old one's
// place), writing the text, or flushing it to disk.
enum class ConfigWriteStep { Open, Write, Flush };

struct ConfigWriteFailure {
  ConfigWriteStep step = ConfigWriteStep::Open;
  std::error_code error;  // empty: the file was replaced
  explicit operator bool() const { return static_cast<bool>(error); }
};

// Replaces `path` by a file holding `text` (mode 0666 less the umask); the directory must exist.
// The text goes to a temporary file beside it that is then renamed over `path`, so that a failure
// never leaves `path` truncated: the temporary file is removed and `path` is unchanged. The text is
// synced before the rename unless `sync` is false, for a new file whose directory the caller syncs
// whole once it is complete.
ConfigWriteFailure replace_config_file(const std::filesystem::path& path, std::string_view text, bool sync = true);

}  // namespace vesk::revision
