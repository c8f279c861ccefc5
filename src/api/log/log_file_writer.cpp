#include "api/log/log_file_writer.h"

namespace vesk::api {

std::optional<LogLineQueue::LineWriter> open_log_file_writer(const std::string&, const std::string&, uint32_t) {
  // The dated log file is not part of this build yet: file logging stays off.
  return std::nullopt;
}

}  // namespace vesk::api
