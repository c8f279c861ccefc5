// The three level-2 records every command writes under the target `vesk::util`: "Executing command:"
// with the library version and "Command arguments:" with its argument record when it starts, and
// "Finished command:" with the elapsed seconds when it ends. Nothing is formatted when the threshold
// is above 2. Used by one task at a time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::api {

inline constexpr std::string_view kCommandLogTarget = "vesk::util";

class CommandLog {
 public:
  // Writes the start and arguments records; `describe_arguments` is called only when it is written.
  static CommandLog start(std::string_view command, const std::function<std::string()>& describe_arguments);
  // Writes the finish record.
  void finish() const;

  // "{:.2}" of the elapsed time in single precision, as the finish record prints it.
  static std::string format_elapsed(std::chrono::nanoseconds elapsed);

 private:
  CommandLog(std::string_view command, std::chrono::steady_clock::time_point started)
      : command_(command), started_(started) {}

  std::string_view command_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace vesk::api
