// Runs one step of the benchmark as its own process, the way a user runs a command: the figures are
// the whole process's wall time, its processor time (user and system, all threads) and its peak
// resident memory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::bench {

struct ProcessFigures {
  bool succeeded = false;
  double seconds = 0;
  double peak_mib = 0;
  double cpu_seconds = 0;
  double user_seconds = 0;
  double system_seconds = 0;
};

// Runs `args` (found on PATH) in `directory` with its standard output written to `output` (or
// discarded when empty) and its standard error kept. With `cores` (a list taskset reads, such as
// "0-3") the process runs pinned to those cores, as on a smaller machine.
ProcessFigures run_process(const std::vector<std::string>& args, const std::filesystem::path& directory,
                           const std::filesystem::path& output = {}, const std::string& cores = {});

// The first `count` cores this process may run on, as a list taskset reads ("0,1,2,3"); empty when
// it may run on fewer.
std::string first_cores(unsigned count);

}  // namespace vesk::bench
