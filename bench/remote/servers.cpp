/*
 * Starts the benchmark's servers as child processes and waits until they can be used. The loopback
 * server reports its own port through a file, while the git daemon is given a port picked here and
 * is probed by connecting to it. Both waits sleep 20 ms between at most 300 tries, about 6 seconds
 * in all, and end with port 0 when no server answers. The returned ServerProcess ends its child on
 * destruction.
 */
#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `args` in the background, its output discarded (and its errors too, with `quiet`).
pid_t spawn(const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  // The cast only fits the parameter type of posix_spawnp, which does not modify the strings; args
  // outlives the call.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// A TCP port of 127.0.0.1 that was free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // The port in address is still 0, so bind lets the kernel choose a free one and getsockname
  // reads it back. If either call fails, the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

ServerProcess::~ServerProcess() {
  // A failed spawn leaves -1 here, and kill with -1 would signal every process the user may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

ServerProcess start_loopback_server(const fs::path& scratch) {
  const fs::path port_file = scratch / "port";
  fs::create_directories(scratch);
  const pid_t pid = spawn({VESK_LOOPBACK_SERVER, "--port-file", port_file.string(), "--scratch", scratch.string()}, false);
  for (int tries = 0; pid > 0 && tries < 300; ++tries) {
    int port = 0;
    // Extraction fails while the file is missing or empty, which simply leads to another try.
    if (std::ifstream(port_file) >> port) return ServerProcess(pid, port);
    std::this_thread::sleep_for(20ms);
  }
  // The pid is kept even without a port, so a child that started but never reported is still
  // ended.
  return ServerProcess(pid, 0);
}

ServerProcess start_git_daemon(const fs::path& base) {
  const int port = free_port();
  const pid_t pid = spawn({"git", "daemon", "--export-all", "--enable=receive-pack", "--reuseaddr",
                           "--listen=127.0.0.1", "--port=" + std::to_string(port), "--base-path=" + base.string(),
                           base.string()},
                          true);
  for (int tries = 0; pid > 0 && tries < 300; ++tries) {
    if (accepts(port)) return ServerProcess(pid, port);
    std::this_thread::sleep_for(20ms);
  }
  return ServerProcess(pid, 0);
}

}  // namespace vesk::bench
