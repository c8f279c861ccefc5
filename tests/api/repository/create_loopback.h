// A loopback gRPC server for repository creation: an environment with no endpoint and no
// authentication (so the repository service is this server's own) and a repository service whose
// create answers what the test sets, recording every request. One server per test.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/environment/v1/environment.grpc.pb.h"
#include "vesk/repository/v1/repository.grpc.pb.h"

namespace vesk::api::testing {

class CreateLoopbackServer {
 public:
  CreateLoopbackServer() {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&environment_);
    builder.RegisterService(&repository_);
    server_ = builder.BuildAndStart();
  }
  ~CreateLoopbackServer() {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }
  CreateLoopbackServer(const CreateLoopbackServer&) = delete;
  CreateLoopbackServer& operator=(const CreateLoopbackServer&) = delete;

  std::string url() const { return "grpc://127.0.0.1:" + std::to_string(port_); }

  // The status every create answers; set before the call.
  ::grpc::Status create_status = ::grpc::Status::OK;

  std::vector<vesk::repository::v1::RepositoryCreateRequest> creates() {
    std::lock_guard guard(lock_);
    return creates_;
  }

 private:
  class Environment final : public vesk::environment::v1::EnvironmentService::Service {
   public:
    ::grpc::Status EnvironmentGet(::grpc::ServerContext*, const vesk::environment::v1::EnvironmentGetRequest*,
                                  vesk::environment::v1::EnvironmentGetResponse* response) override {
      response->mutable_environment();
      return ::grpc::Status::OK;
    }
  };

  class Repository final : public vesk::repository::v1::RepositoryService::Service {
   public:
    explicit Repository(CreateLoopbackServer& server) : server_(server) {}
    ::grpc::Status RepositoryCreate(::grpc::ServerContext*,
                                    const vesk::repository::v1::RepositoryCreateRequest* request,
                                    vesk::repository::v1::RepositoryCreateResponse* response) override {
      {
        std::lock_guard guard(server_.lock_);
        server_.creates_.push_back(*request);
      }
      response->mutable_repository()->set_id(request->id());
      response->mutable_repository()->set_name(request->name());
      return server_.create_status;
    }

   private:
    CreateLoopbackServer& server_;
  };

  std::mutex lock_;
  std::vector<vesk::repository::v1::RepositoryCreateRequest> creates_;
  Environment environment_;
  Repository repository_{*this};
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
};

}  // namespace vesk::api::testing
