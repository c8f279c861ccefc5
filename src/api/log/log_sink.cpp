#include "api/log/log_sink.h"

#include <time.h>

#include <atomic>
#include <mutex>
#include <optional>

#include <fmt/core.h>

#include "api/context/execution_context.h"
#include "api/frame/owned_text.h"
#include "api/log/log_file_writer.h"
#include "api/log/log_line_queue.h"
#include "api/relay/frame_events.h"
#include "base/log/log.h"
#include "base/user_dirs.h"
#include "base/utf8.h"

namespace vesk::api {
namespace {

constexpr std::string_view kDefaultPrefix = "vesk";
constexpr uint32_t kDefaultKeptFiles = 8;

// Set once, by the first configuration that opens a log file; never replaced or freed, so the
// writer thread lives as long as the process.
std::atomic<LogLineQueue*> line_queue{nullptr};
std::mutex line_queue_mutex;

std::string rfc3339_utc_millis(int64_t unix_millis) {
  const time_t seconds = static_cast<time_t>(unix_millis / 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, unix_millis % 1000);
}

void start_file_logging(const VeskLogConfig& config) {
  std::lock_guard lock(line_queue_mutex);
  if (line_queue.load() != nullptr) return;
  const OwnedText directory = OwnedText::copy_of(config.directory);
  const OwnedText prefix = OwnedText::copy_of(config.file_prefix);
  const std::string directory_text = directory.empty() ? default_log_directory() : std::string(directory.text());
  const std::string prefix_text = prefix.empty() ? std::string(kDefaultPrefix) : std::string(prefix.text());
  const uint32_t kept = config.max_files == 0 ? kDefaultKeptFiles : config.max_files;
  auto writer = open_log_file_writer(directory_text, prefix_text, kept);
  if (!writer) return;
  auto queue = LogLineQueue::start(std::move(*writer));
  if (queue) line_queue.store(queue.release());
}

}  // namespace

void configure_logging(const VeskLogConfig* config) {
  base::set_log_sink(&write_log_line_and_event);
  base::set_log_level(base::LogLevel::Debug);
  if (config != nullptr && config->enabled != 0) start_file_logging(*config);
}

void write_log_line_and_event(uint32_t level, std::string_view target, std::string_view message) {
  if (!base::log_level_passes(static_cast<base::LogLevel>(level))) return;
  const auto context = try_current_execution_context();
  const int64_t now = now_unix_millis();
  LogLineQueue* queue = line_queue.load();
  if (queue != nullptr && level >= static_cast<uint32_t>(base::LogLevel::Debug)) {
    queue->push(format_log_line(now, context ? context->call_id() : std::string_view("-"), level, target, message));
  }
  if (context) context->relay().send(log_record_event(level, target, message));
}

std::string format_log_line(int64_t unix_millis, std::string_view call_id, uint32_t level, std::string_view target,
                            std::string_view message) {
  return fmt::format("[{}] [{}] [{}] [{}] {}", rfc3339_utc_millis(unix_millis), call_id,
                     base::LogLevel(level), target, message);
}

std::string default_log_directory() {
  const auto dirs = base::user_project_dirs();
  if (!dirs) return {};
  const std::string path = (dirs->data_local_dir / "logs").native();
  return base::is_valid_utf8(path) ? path : std::string();
}

}  // namespace vesk::api
