/*
 * Runs a program to its end in a given directory and environment, and collects its output and exit
 * status. Two pipes carry stdout and stderr, while stdin reads from /dev/null, so the program
 * cannot wait for input. After the spawn the parent closes its write ends, drains both pipes
 * together and only then waits for the child; waiting first could hang on a full pipe.
 */
#include "api/git_compare/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vesk::git_compare {
namespace {

// A pipe whose ends close with the object.
struct OutputPipe {
  int fds[2] = {-1, -1};
  OutputPipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
  ~OutputPipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_write_end() {
    ::close(fds[1]);
    // Keeps the destructor from closing the number again, which may belong to another file by
    // then.
    fds[1] = -1;
  }
};

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn. The closing
// null ends the list, as posix_spawnp requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Reads both pipes until the program closed them, so that neither fills while the other is read.
void drain(OutputPipe& out, OutputPipe& err, ProcessOutput& result) {
  std::array<pollfd, 2> polled{pollfd{out.fds[0], POLLIN, 0}, pollfd{err.fds[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips negative descriptors; the pipe object still holds the real one and closes it.
        polled[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProcessOutput run_process(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                          const std::vector<std::string>& environment) {
  ProcessOutput result;
  OutputPipe out;
  OutputPipe err;
  if (out.fds[0] < 0 || err.fds[0] < 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment;
  auto arg_pointers = pointers_to(args);
  auto env_pointers = pointers_to(env);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the reads in drain would never see the end of the output.
  out.close_write_end();
  err.close_write_end();
  if (spawned != 0) {
    result.err = "cannot start " + args[0];
    return result;
  }
  drain(out, err, result);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal has no exit code and reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vesk::git_compare
