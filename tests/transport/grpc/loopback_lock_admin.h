// A loopback gRPC server of the lock and administration services for the client tests: it listens on
// a free local port, answers every call with the locks and released resources it was given, and
// keeps the method, the encoded request and the headers of every call; a script of statuses may
// make the next calls fail. One server per test. Also an identity walk with fixed tokens.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/grpc/loopback_support.h"
#include "zub/lock/lock.grpc.pb.h"
#include "zub/rpc/admin.grpc.pb.h"

namespace vesk::transport::grpc::testing {

class LoopbackLockAdmin final {
 public:
  LoopbackLockAdmin() : lock_service_(*this), admin_service_(*this) {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&lock_service_);
    builder.RegisterService(&admin_service_);
    server_ = builder.BuildAndStart();
  }
  ~LoopbackLockAdmin() { server_->Shutdown(std::chrono::system_clock::now()); }

  std::string url() const { return "vesk://127.0.0.1:" + std::to_string(port_); }

  // The next calls end with these statuses, in order; later ones are answered.
  void script(std::deque<::grpc::Status> statuses) {
    std::lock_guard guard(lock_);
    script_ = std::move(statuses);
  }
  // What Lock, AdminLock, Status and Query answer.
  void answer_locks(std::vector<zub::lock::Lock> locks) {
    std::lock_guard guard(lock_);
    locks_ = std::move(locks);
  }
  // What Unlock answers.
  void answer_released(std::vector<zub::lock::Resource> resources) {
    std::lock_guard guard(lock_);
    released_ = std::move(resources);
  }
  std::vector<ReceivedCall> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  // Records the call; the status it ends with, OK when it is to be answered.
  ::grpc::Status receive(::grpc::ServerContext* context, const char* method, const google::protobuf::Message& request) {
    std::lock_guard guard(lock_);
    ReceivedCall call{method, request.SerializeAsString(), {}};
    for (const auto& [key, value] : context->client_metadata()) {
      call.headers.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    calls_.push_back(std::move(call));
    if (script_.empty()) return ::grpc::Status::OK;
    auto status = script_.front();
    script_.pop_front();
    return status;
  }
  template <class Response>
  ::grpc::Status respond_with_locks(::grpc::ServerContext* context, const char* method,
                              const google::protobuf::Message& request, Response* response) {
    auto status = receive(context, method, request);
    std::lock_guard guard(lock_);
    for (const auto& lock : locks_) *response->add_locks() = lock;
    return status;
  }

  class LockService final : public zub::lock::LockService::Service {
   public:
    explicit LockService(LoopbackLockAdmin& server) : server_(server) {}
    ::grpc::Status Lock(::grpc::ServerContext* context, const zub::lock::LockRequest* request,
                        zub::lock::LockResponse* response) override {
      return server_.respond_with_locks(context, "Lock", *request, response);
    }
    ::grpc::Status AdminLock(::grpc::ServerContext* context, const zub::lock::AdminLockRequest* request,
                             zub::lock::AdminLockResponse* response) override {
      return server_.respond_with_locks(context, "AdminLock", *request, response);
    }
    ::grpc::Status Status(::grpc::ServerContext* context, const zub::lock::StatusRequest* request,
                          zub::lock::StatusResponse* response) override {
      return server_.respond_with_locks(context, "Status", *request, response);
    }
    ::grpc::Status Query(::grpc::ServerContext* context, const zub::lock::QueryRequest* request,
                         zub::lock::QueryResponse* response) override {
      auto status = server_.receive(context, "Query", *request);
      std::lock_guard guard(server_.lock_);
      for (const auto& lock : server_.locks_) *response->add_result() = lock;
      return status;
    }
    ::grpc::Status Unlock(::grpc::ServerContext* context, const zub::lock::UnlockRequest* request,
                          zub::lock::UnlockResponse* response) override {
      auto status = server_.receive(context, "Unlock", *request);
      std::lock_guard guard(server_.lock_);
      for (const auto& resource : server_.released_) *response->add_resources() = resource;
      return status;
    }

   private:
    LoopbackLockAdmin& server_;
  };

  class AdminService final : public zub::rpc::AdminService::Service {
   public:
    explicit AdminService(LoopbackLockAdmin& server) : server_(server) {}
    ::grpc::Status Obliterate(::grpc::ServerContext* context, const zub::rpc::ObliterateRequest* request,
                              zub::rpc::ObliterateResponse*) override {
      return server_.receive(context, "Obliterate", *request);
    }

   private:
    LoopbackLockAdmin& server_;
  };

  int port_ = 0;
  std::mutex lock_;
  std::deque<::grpc::Status> script_;
  std::vector<zub::lock::Lock> locks_;
  std::vector<zub::lock::Resource> released_;
  std::vector<ReceivedCall> calls_;
  LockService lock_service_;
  AdminService admin_service_;
  std::unique_ptr<::grpc::Server> server_;
};

}  // namespace vesk::transport::grpc::testing
