// Opens the log file that the "log-writer" thread appends lines to. Called once per process, by the
// first configuration that enables file logging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/log/log_line_queue.h"

namespace vesk::api {

// A writer of whole lines (each followed by a newline) into the dated log files of `prefix` in
// `directory`, keeping `kept_files` old files; none when the file cannot be opened.
std::optional<LogLineQueue::LineWriter> open_log_file_writer(const std::string& directory, const std::string& prefix,
                                                              uint32_t kept_files);

}  // namespace vesk::api
