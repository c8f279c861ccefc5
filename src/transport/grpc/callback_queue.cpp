#include "transport/grpc/callback_queue.h"

#include <absl/base/internal/sysinfo.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace vesk::transport::grpc {
namespace {

// A call that ends at once (its deadline has passed) but makes the channel join the shared queue.
struct KeeperCall {
  ::grpc::ClientContext context;
  ::grpc::ByteBuffer request;
  ::grpc::ByteBuffer response;
};

// The keeper's channel, with one call started on it.
std::shared_ptr<::grpc::Channel>* start_keeper() {
  auto* channel = new std::shared_ptr<::grpc::Channel>(
      ::grpc::CreateChannel("unix:/nonexistent-keeper", ::grpc::InsecureChannelCredentials()));
  auto call = std::make_shared<KeeperCall>();
  ::grpc::Slice empty(std::string{});
  call->request = ::grpc::ByteBuffer(&empty, 1);
  call->context.set_deadline(std::chrono::system_clock::now());
  ::grpc::GenericStub stub(*channel);
  stub.UnaryCall(&call->context, "/keeper/Keep", ::grpc::StubOptions(), &call->request, &call->response,
                 [call](::grpc::Status) {});
  return channel;
}

// The keeper's channel, never released: it stays in this variable for the life of the process
// (marked used, so that the store into it is kept and the channel stays reachable).
[[gnu::used]] std::shared_ptr<::grpc::Channel>* keeper_channel = nullptr;

}  // namespace

void keep_callback_queue_alive() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library's locks read the processor's frequency from the file system the first time one
    // of them waits, which can be on a worker: read here, where the callers set the library up.
    static_cast<void>(absl::base_internal::NominalCPUFrequency());
    keeper_channel = start_keeper();
  });
}

}  // namespace vesk::transport::grpc
