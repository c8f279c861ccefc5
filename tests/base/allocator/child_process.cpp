/*
 * Starts the running executable again through /proc/self/exe and gathers what it prints through a
 * pipe. The child's environment is the inherited one with the overrides applied and the role
 * added, and it is built in full before the fork, so the child only has to redirect its output,
 * change directory and exec.
 */
#include "base/allocator/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern char** environ;

namespace vesk::base::testing {

ChildResult run_child_role(const std::string& role, const std::vector<EnvOverride>& environment,
                           const std::string& working_directory) {
  auto overridden = [&](const char* entry) {
    for (const auto& [name, value] : environment) {
      // The '=' must follow directly, so overriding VESK_ALLOCATOR leaves a variable with a longer
      // name alone.
      if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) env.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) {
    if (value) env.push_back(name + "=" + *value);
  }
  env.push_back("VESK_TEST_CHILD_ROLE=" + role);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow from here on.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // Exit codes 90 and 91 tell a failed chdir or exec apart from a role's own result.
    if (chdir(working_directory.c_str()) != 0) _exit(90);
    char* argv[] = {const_cast<char*>("child"), nullptr};
    execve("/proc/self/exe", argv, envp.data());
    _exit(91);
  }
  // While the parent kept its write end open, the read loop would never see the end of the output.
  close(pipe_fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after reading, since a child that filled the pipe would otherwise block forever.
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number: 134 for SIGABRT, which is 6.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace vesk::base::testing
