// One loopback gRPC server with the two services a repository listing reaches: the environment (no
// endpoint and no authentication, so every service URL is this server's own) and the repository
// catalogue, whose answers the test sets. It keeps every catalogue call it received. One server per
// test.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>

#include "transport/grpc/loopback_revision_repository.h"
#include "vesk/environment/v1/environment.grpc.pb.h"

namespace vesk::api::repository_testing {

namespace env_wire = vesk::environment::v1;
namespace repo_wire = vesk::repository::v1;

class RepositoryServer {
 public:
  RepositoryServer() {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&environment_);
    builder.RegisterService(&repository);
    server_ = builder.BuildAndStart();
  }
  ~RepositoryServer() {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }
  RepositoryServer(const RepositoryServer&) = delete;
  RepositoryServer& operator=(const RepositoryServer&) = delete;

  std::string url() const { return "grpc://127.0.0.1:" + std::to_string(port_); }

  transport::grpc::testing::CallJournal journal;
  transport::grpc::testing::LoopbackRepositoryService repository{journal};

 private:
  class Environment final : public env_wire::EnvironmentService::Service {
   public:
    ::grpc::Status EnvironmentGet(::grpc::ServerContext*, const env_wire::EnvironmentGetRequest*,
                                  env_wire::EnvironmentGetResponse* response) override {
      response->mutable_environment();
      return ::grpc::Status::OK;
    }
  };

  Environment environment_;
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
};

}  // namespace vesk::api::repository_testing
