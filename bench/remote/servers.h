// The two servers of the remote benchmark, each a process of its own on 127.0.0.1 for the whole
// run: the library's loopback server (gRPC and QUIC on one port number, fragments in a scratch
// directory) and git's daemon over a directory of bare repositories, receive-pack enabled.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vesk::bench {

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
  ServerProcess(ServerProcess&& other) noexcept : pid_(other.pid_), port_(other.port_) { other.pid_ = -1; }
  ServerProcess& operator=(ServerProcess&&) = delete;
  // Stops the process (SIGTERM) and waits for it.
  ~ServerProcess();

  bool running() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The loopback server, its fragments kept in `scratch`; not running when it did not start.
ServerProcess start_loopback_server(const std::filesystem::path& scratch);

// git daemon serving the bare repositories below `base` as git://127.0.0.1:<port>/<name>.
ServerProcess start_git_daemon(const std::filesystem::path& base);

}  // namespace vesk::bench
