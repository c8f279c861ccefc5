#include "api/log/log_file_writer.h"

#include <memory>
#include <string_view>

#include "base/log/dated_log_file.h"

namespace vesk::api {

std::optional<LogLineQueue::LineWriter> open_log_file_writer(const std::string& directory, const std::string& prefix,
                                                              uint32_t kept_files) {
  auto file = base::DatedLogFile::open(directory, prefix, kept_files);
  if (!file) return std::nullopt;
  auto shared = std::make_shared<base::DatedLogFile>(std::move(*file));
  return [shared](const std::string& line) {
    std::string with_newline = line;
    with_newline.push_back('\n');
    (void)shared->write_all(with_newline);
  };
}

}  // namespace vesk::api
