// The environment service of a loopback server: an environment with no endpoint (so every service
// URL is the server's own) and no authentication unless one is set.
#pragma once

#include <string>

#include "call_observer.h"
#include "vesk/environment/v1/environment.grpc.pb.h"

namespace vesk::loopback {

class EnvironmentService final : public vesk::environment::v1::EnvironmentService::Service {
 public:
  explicit EnvironmentService(CallObserver observe = {}) : observe_(std::move(observe)) {}

  // The authentication endpoint the environment names; empty: none.
  std::string auth_url;
  // The query batch limit the environment's configuration names; 0: no configuration is sent.
  uint32_t query_batch = 0;

  ::grpc::Status EnvironmentGet(::grpc::ServerContext* context,
                                const vesk::environment::v1::EnvironmentGetRequest* request,
                                vesk::environment::v1::EnvironmentGetResponse* response) override {
    if (observe_) observe_("EnvironmentGet", *request, *context);
    auto* environment = response->mutable_environment();
    if (!auth_url.empty()) environment->mutable_endpoint()->set_auth_url(auth_url);
    if (query_batch != 0) environment->mutable_config()->set_max_query_batch(query_batch);
    return ::grpc::Status::OK;
  }

 private:
  CallObserver observe_;
};

}  // namespace vesk::loopback
