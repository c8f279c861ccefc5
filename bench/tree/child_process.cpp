/*
 * Starts a command with posix_spawnp, waits for it and turns the kernel's resource record for that
 * one child into figures. A core list, which first_cores can build from the caller's own affinity
 * mask, is applied by putting taskset in front of the command. A failed spawn or wait leaves the
 * figures at zero, while a command that ran and failed keeps its measurements.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace vesk::bench {

ProcessFigures run_process(const std::vector<std::string>& args, const std::filesystem::path& directory,
                           const std::filesystem::path& output, const std::string& cores) {
  std::vector<std::string> command;
  if (!cores.empty()) command = {"taskset", "-c", cores};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of command, which must stay unchanged until the spawn.
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string target = output.empty() ? std::string("/dev/null") : output.string();
  // File actions run in the order added, so a relative output path is resolved against the
  // caller's directory, before the child changes to its own.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  ProcessFigures figures;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return figures;
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return figures;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in KiB: 204800 becomes 200 MiB.
  figures.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  auto seconds_of = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  figures.user_seconds = seconds_of(usage.ru_utime);
  figures.system_seconds = seconds_of(usage.ru_stime);
  figures.cpu_seconds = figures.user_seconds + figures.system_seconds;
  figures.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

// g++ 12 at -O3 falsely reports the copy inside std::string's operator+ below as a copy between
// overlapping objects (-Wrestrict): the range it derives for the copied length includes lengths no
// string can have. The code is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string first_cores(unsigned count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return {};
  std::string list;
  for (int core = 0; core < CPU_SETSIZE && count > 0; ++core) {
    if (!CPU_ISSET(core, &allowed)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(core);
    --count;
  }
  // With cores 2, 3 and 6 allowed, a count of 2 gives "2,3"; a count of 4 ends with 1 still wanted
  // and gives the empty string, which run_process takes as no pinning.
  return count == 0 ? list : std::string();
}
#pragma GCC diagnostic pop

}  // namespace vesk::bench
