#include "base/log/dated_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::base {
namespace {

LogFileError os_error(int error) {
  std::error_code code(error, std::system_category());
  return {code, code.message()};
}

LogFileError os_error(const std::error_code& code) { return {code, code.message()}; }

struct LocalDay {
  int year;
  int month;
  int day;
};

// The instants at which the local clock reads `day` at `hour`:00:00; the earlier when there are two.
std::optional<int64_t> local_instant(LocalDay day, int hour) {
  std::optional<int64_t> earliest;
  for (int dst : {0, 1}) {
    std::tm fields{};
    fields.tm_year = day.year - 1900;
    fields.tm_mon = day.month - 1;
    fields.tm_mday = day.day;
    fields.tm_hour = hour;
    fields.tm_isdst = dst;
    std::time_t instant = std::mktime(&fields);
    if (instant == -1) continue;
    std::tm back{};
    localtime_r(&instant, &back);
    bool exact = back.tm_year == day.year - 1900 && back.tm_mon == day.month - 1 &&
                 back.tm_mday == day.day && back.tm_hour == hour && back.tm_min == 0 && back.tm_sec == 0;
    if (exact && (!earliest || instant < *earliest)) earliest = instant;
  }
  return earliest;
}

LocalDay local_day(int64_t unix_seconds, int add_days) {
  std::time_t instant = static_cast<std::time_t>(unix_seconds);
  std::tm fields{};
  localtime_r(&instant, &fields);
  // Normalise the calendar date at noon, away from any clock change.
  std::tm noon{};
  noon.tm_year = fields.tm_year;
  noon.tm_mon = fields.tm_mon;
  noon.tm_mday = fields.tm_mday + add_days;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  std::mktime(&noon);
  return {noon.tm_year + 1900, noon.tm_mon + 1, noon.tm_mday};
}

// Opens `lock` in the directory and takes its exclusive advisory lock.
std::expected<int, LogFileError> acquire_rotation_lock(const std::filesystem::path& directory) {
  std::filesystem::path lock_path = directory / "lock";
  int fd = -1;
  int error = 0;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) error = errno;
  }
  if (fd < 0) return std::unexpected(os_error(error));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int lock_error = errno;
    ::close(fd);
    return std::unexpected(os_error(lock_error));
  }
  return fd;
}

void release_rotation_lock(int fd) {
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace

int64_t system_wall_clock() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

std::string local_date_text(int64_t unix_seconds) {
  std::time_t instant = static_cast<std::time_t>(unix_seconds);
  std::tm fields{};
  localtime_r(&instant, &fields);
  char text[32];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%d", &fields);
  return std::string(text, length);
}

int64_t next_local_midnight(int64_t unix_seconds) {
  LocalDay tomorrow = local_day(unix_seconds, 1);
  if (auto midnight = local_instant(tomorrow, 0)) return *midnight;
  if (auto one_am = local_instant(tomorrow, 1)) return *one_am;
  if (auto today = local_instant(local_day(unix_seconds, 0), 0)) return *today + 86400;
  return 0;
}

std::expected<DatedLogFile, LogFileError> DatedLogFile::open(std::filesystem::path directory,
                                                             std::string prefix, uint64_t retention,
                                                             WallClock clock) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected(os_error(error));
  DatedLogFile file;
  file.directory_ = std::move(directory);
  file.current_path_ = file.directory_ / (prefix + ".log");
  file.prefix_ = std::move(prefix);
  file.retention_ = retention;
  file.clock_ = std::move(clock);
  int64_t now = file.clock_();
  file.date_ = local_date_text(now);
  file.next_rollover_ = next_local_midnight(now);
  struct stat status {};
  if (::stat(file.current_path_.c_str(), &status) == 0) {
    std::string modified = local_date_text(status.st_mtim.tv_sec);
    if (modified != file.date_) {
      file.date_ = modified;
      if (auto rotated = file.rotate(); !rotated) return std::unexpected(rotated.error());
    }
  }
  if (file.descriptor_ < 0) {
    if (auto opened = file.reopen_current(); !opened) return std::unexpected(opened.error());
  }
  return file;
}

DatedLogFile::DatedLogFile(DatedLogFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      current_path_(std::move(other.current_path_)),
      prefix_(std::move(other.prefix_)),
      date_(std::move(other.date_)),
      retention_(other.retention_),
      next_rollover_(other.next_rollover_),
      descriptor_(std::exchange(other.descriptor_, -1)),
      clock_(std::move(other.clock_)) {}

DatedLogFile& DatedLogFile::operator=(DatedLogFile&& other) noexcept {
  if (this != &other) {
    close_current();
    directory_ = std::move(other.directory_);
    current_path_ = std::move(other.current_path_);
    prefix_ = std::move(other.prefix_);
    date_ = std::move(other.date_);
    retention_ = other.retention_;
    next_rollover_ = other.next_rollover_;
    descriptor_ = std::exchange(other.descriptor_, -1);
    clock_ = std::move(other.clock_);
  }
  return *this;
}

DatedLogFile::~DatedLogFile() { close_current(); }

void DatedLogFile::close_current() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

std::expected<void, LogFileError> DatedLogFile::reopen_current() {
  int fd = ::open(current_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  close_current();
  descriptor_ = fd;
  int64_t now = clock_();
  date_ = local_date_text(now);
  next_rollover_ = next_local_midnight(now);
  return {};
}

std::expected<void, LogFileError> DatedLogFile::rotate() {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(directory_, error);
  if (error) return std::unexpected(os_error(error));
  auto lock = acquire_rotation_lock(canonical);
  if (!lock) return std::unexpected(lock.error());
  close_current();
  std::filesystem::path dated_path = directory_ / (prefix_ + ".log." + date_);
  if (!std::filesystem::exists(dated_path, error)) {
    std::filesystem::rename(current_path_, dated_path, error);
    prune_dated_files();
  }
  auto reopened = reopen_current();
  release_rotation_lock(*lock);
  return reopened;
}

void DatedLogFile::prune_dated_files() {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory_, error);
  if (error) return;
  std::string dated_prefix = prefix_ + ".log.";
  std::vector<std::filesystem::path> dated;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(dated_prefix)) dated.push_back(entry.path());
  }
  std::sort(dated.begin(), dated.end());
  if (dated.size() <= retention_) return;
  for (size_t i = 0; i < dated.size() - retention_; ++i) std::filesystem::remove(dated[i], error);
}

std::expected<size_t, LogFileError> DatedLogFile::write(std::span<const char> bytes) {
  if (std::max<int64_t>(clock_(), 0) >= next_rollover_) {
    if (auto rotated = rotate(); !rotated) return std::unexpected(rotated.error());
  }
  if (descriptor_ < 0) return std::unexpected(LogFileError{{}, "log file not available"});
  ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
  if (written < 0) return std::unexpected(os_error(errno));
  return static_cast<size_t>(written);
}

std::expected<void, LogFileError> DatedLogFile::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) {
      if (written.error().code == std::errc::interrupted) continue;
      return std::unexpected(written.error());
    }
    if (*written == 0) return std::unexpected(LogFileError{{}, "failed to write whole buffer"});
    bytes = bytes.subspan(*written);
  }
  return {};
}

}  // namespace vesk::base
