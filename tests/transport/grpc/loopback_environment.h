// A loopback gRPC server of the environment service for the channel tests: it listens on a free
// local port, answers every call with an empty response (or the environment it was given) and keeps
// the request headers of the last call; a script of statuses may make the next calls fail. Also a
// scoped environment variable. One server per test.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vesk/environment/v1/environment.grpc.pb.h"
#include "support/scoped_env.h"

namespace vesk::transport::grpc::testing {

using vesk_test::ScopedEnv;

class LoopbackEnvironment final : public vesk::environment::v1::EnvironmentService::Service {
 public:
  LoopbackEnvironment() {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~LoopbackEnvironment() override { stop(); }

  void stop() {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    server_.reset();
  }
  int port() const { return port_; }
  std::string url(std::string_view scheme = "vesk") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  // The next calls end with these statuses, in order; later ones succeed.
  void script(std::deque<::grpc::Status> statuses) {
    std::lock_guard guard(lock_);
    script_ = std::move(statuses);
  }
  // Later successful calls answer with `environment`.
  void set_environment(vesk::environment::v1::Environment environment) {
    std::lock_guard guard(lock_);
    environment_ = std::move(environment);
  }
  int calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  std::multimap<std::string, std::string> last_headers() {
    std::lock_guard guard(lock_);
    return headers_;
  }

  ::grpc::Status EnvironmentGet(::grpc::ServerContext* context, const vesk::environment::v1::EnvironmentGetRequest*,
                                vesk::environment::v1::EnvironmentGetResponse* response) override {
    std::lock_guard guard(lock_);
    headers_.clear();
    for (const auto& [key, value] : context->client_metadata()) {
      headers_.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    ++calls_;
    if (script_.empty()) {
      if (environment_) *response->mutable_environment() = *environment_;
      return ::grpc::Status::OK;
    }
    auto status = script_.front();
    script_.pop_front();
    return status;
  }

 private:
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
  std::mutex lock_;
  std::multimap<std::string, std::string> headers_;
  std::deque<::grpc::Status> script_;
  std::optional<vesk::environment::v1::Environment> environment_;
  int calls_ = 0;
};

}  // namespace vesk::transport::grpc::testing
