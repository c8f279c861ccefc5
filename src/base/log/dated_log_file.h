// The dated log file: lines go to "{prefix}.log" in one directory; the first write at or after local
// midnight moves it to "{prefix}.log.{date}" and starts a new one, keeping at most `retention` dated
// files. An advisory lock on the file `lock` serialises rotations between processes. One thread owns
// a writer at a time; nothing is buffered.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace vesk::base {

// An I/O failure: the system's error code (none for the library's own failures) and its text.
struct LogFileError {
  std::error_code code;
  std::string message;
};

// Seconds since the Unix epoch; the default reads the real-time clock (0 before the epoch).
using WallClock = std::function<int64_t()>;
int64_t system_wall_clock();

class DatedLogFile {
 public:
  static std::expected<DatedLogFile, LogFileError> open(std::filesystem::path directory,
                                                        std::string prefix, uint64_t retention,
                                                        WallClock clock = system_wall_clock);
  DatedLogFile(DatedLogFile&& other) noexcept;
  DatedLogFile& operator=(DatedLogFile&& other) noexcept;
  ~DatedLogFile();

  // Rotates first when due, then writes with one write call: the bytes written (maybe fewer).
  std::expected<size_t, LogFileError> write(std::span<const char> bytes);
  // Writes all bytes, continuing partial writes and repeating interrupted ones.
  std::expected<void, LogFileError> write_all(std::span<const char> bytes);

  const std::filesystem::path& current_path() const { return current_path_; }
  const std::string& date() const { return date_; }
  int64_t next_rollover() const { return next_rollover_; }

 private:
  DatedLogFile() = default;
  std::expected<void, LogFileError> reopen_current();
  std::expected<void, LogFileError> rotate();
  void prune_dated_files();
  void close_current();

  std::filesystem::path directory_;
  std::filesystem::path current_path_;
  std::string prefix_;
  std::string date_;
  uint64_t retention_ = 0;
  int64_t next_rollover_ = 0;
  int descriptor_ = -1;
  WallClock clock_;
};

// The local date of `unix_seconds` as "%Y-%m-%d" in the process's time zone.
std::string local_date_text(int64_t unix_seconds);
// The Unix time of the next local midnight after `unix_seconds` (01:00 when midnight does not
// exist that day; 0 when neither can be found).
int64_t next_local_midnight(int64_t unix_seconds);

}  // namespace vesk::base
