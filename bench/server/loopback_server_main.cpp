// A loopback server for the benchmarks: the environment, repository, revision and storage services
// over gRPC on a TCP port of 127.0.0.1, and the QUIC storage protocol on the UDP port of the same
// number, so that both "grpc://127.0.0.1:<port>" and "vesk://127.0.0.1:<port>" reach it. No
// authentication. Fragments are held in memory, or in a scratch directory when one is given.
// Usage: vesk_loopback_server [--port-file FILE] [--scratch DIR]; the chosen port is written to FILE
// (or printed) once both listeners are up; the server runs until SIGTERM or SIGINT.
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/catalogue.h"
#include "server/content_store.h"
#include "server/environment_service.h"
#include "server/quic_loopback_server.h"
#include "server/quic_storage_handler.h"
#include "server/repository_service.h"
#include "server/revision_service.h"
#include "server/storage_service.h"

namespace {

using namespace vesk::loopback;

struct Options {
  std::filesystem::path port_file;
  std::filesystem::path scratch;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port-file") == 0) options.port_file = argv[i + 1];
    if (std::strcmp(argv[i], "--scratch") == 0) options.scratch = argv[i + 1];
  }
  return options;
}

// Writes the port through a temporary name, so that a reader never sees a partial file.
void announce(const Options& options, int port) {
  if (options.port_file.empty()) {
    std::printf("%d\n", port);
    std::fflush(stdout);
    return;
  }
  const auto partial = options.port_file.string() + ".partial";
  std::ofstream(partial) << port << "\n";
  std::filesystem::rename(partial, options.port_file);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ContentStore content(options.scratch);
  Catalogue catalogue;
  EnvironmentService environment;
  RepositoryService repositories(catalogue, content);
  RevisionService revisions(catalogue, content);
  StorageService storage(content);

  int port = 0;
  ::grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port);
  builder.SetMaxReceiveMessageSize(64 << 20);
  builder.RegisterService(&environment);
  builder.RegisterService(&repositories);
  builder.RegisterService(&revisions);
  builder.RegisterService(&storage);
  auto server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "the gRPC listener did not start\n");
    return 1;
  }
  auto handler = std::make_shared<QuicStorageHandler>(content);
  auto quic = QuicLoopbackServer::start([handler](const Request& request) { return handler->handle(request); },
                                        "127.0.0.1", static_cast<uint16_t>(port));
  announce(options, port);

  int received = 0;
  sigwait(&stop_signals, &received);
  quic->stop();
  server->Shutdown();
  // The runtime's workers may still hold the QUIC server's tasks; the process ends without
  // unwinding them.
  std::fflush(stdout);
  std::_Exit(0);
}
