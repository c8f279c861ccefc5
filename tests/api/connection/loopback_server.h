// One loopback gRPC server with every service the engine's connections reach: the environment (an
// environment with no endpoint and no authentication, so every service URL is this server's own),
// the revision service (branch lookups, branch listings and revision pages answered by handlers a test sets), the storage
// service of the shared loopback services (queries, answered with one result per address; put, get,
// get-metadata and copy streams over content held in memory by partition and address) and the
// administration service. It keeps
// every call it received (method, serialised request, headers) and counts environment queries, so a
// test sees what went over the wire. One server per test.
#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "server/environment_service.h"
#include "server/storage_service.h"
#include "transport/grpc/loopback_support.h"
#include "vesk/revision/v1/revision.grpc.pb.h"
#include "zub/rpc/admin.grpc.pb.h"

namespace vesk::api::testing {

namespace rev_wire = vesk::revision::v1;
namespace storage_wire = vesk::storage::v1;
namespace admin_wire = zub::rpc;

// One call as the server received it.
using ServerCall = transport::grpc::testing::ReceivedCall;

class LoopbackServer {
 public:
  using BranchGetHandler = std::function<::grpc::Status(const rev_wire::BranchGetRequest&, rev_wire::BranchGetResponse&)>;
  using BranchListHandler = std::function<::grpc::Status(::grpc::ServerWriter<rev_wire::BranchListResponse>&)>;
  using RevisionListHandler =
      std::function<::grpc::Status(const rev_wire::RevisionListRequest&, rev_wire::RevisionListResponse&)>;

  LoopbackServer() {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&environment_);
    builder.RegisterService(&revision_);
    builder.RegisterService(&storage_);
    builder.RegisterService(&admin_);
    server_ = builder.BuildAndStart();
    // A server that did not start would make every remote call of the test fail as if unreachable.
    if (!server_ || port_ == 0) ADD_FAILURE() << "the loopback server did not start";
  }
  ~LoopbackServer() {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url() const { return "grpc://127.0.0.1:" + std::to_string(port_); }

  // Set before the calls they answer; without one, a call answers an empty response.
  BranchGetHandler branch_get;
  BranchListHandler branch_list;
  RevisionListHandler revision_list;
  // The authentication endpoint the environment names; empty: none.
  std::string& environment_auth_url = environment_.auth_url;
  // The query batch limit the environment's configuration names; 0: no configuration is sent.
  uint32_t& environment_query_batch = environment_.query_batch;
  // The branch metadata address the revision service holds (32 bytes on the wire).
  std::string branch_metadata = std::string(32, '\0');

  // One fragment the storage service holds: its header and payload as they were put.
  using HeldContent = loopback::HeldContent;
  // Partition, hash and context, as bytes on the wire.
  using ContentKey = loopback::ContentKey;

  void hold(const ContentKey& key, HeldContent content) { content_.hold(key, std::move(content)); }
  std::optional<HeldContent> held(const ContentKey& key) { return content_.held(key); }
  size_t held_count() { return content_.count(); }

  std::vector<ServerCall> calls(const std::string& method) {
    std::lock_guard guard(lock_);
    std::vector<ServerCall> out;
    for (const auto& call : calls_) {
      if (call.method == method) out.push_back(call);
    }
    return out;
  }

 private:
  void record(const char* method, const google::protobuf::Message& request, const ::grpc::ServerContext& context) {
    ServerCall call{method, request.SerializeAsString(), {}};
    for (const auto& [key, value] : context.client_metadata()) {
      call.headers.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }

  class Revision final : public rev_wire::RevisionService::Service {
   public:
    explicit Revision(LoopbackServer& server) : server_(server) {}
    ::grpc::Status BranchGet(::grpc::ServerContext* context, const rev_wire::BranchGetRequest* request,
                             rev_wire::BranchGetResponse* response) override {
      server_.record("BranchGet", *request, *context);
      return server_.branch_get ? server_.branch_get(*request, *response) : ::grpc::Status::OK;
    }
    ::grpc::Status BranchList(::grpc::ServerContext* context, const rev_wire::BranchListRequest* request,
                              ::grpc::ServerWriter<rev_wire::BranchListResponse>* writer) override {
      server_.record("BranchList", *request, *context);
      return server_.branch_list ? server_.branch_list(*writer) : ::grpc::Status::OK;
    }
    // Branch metadata: one address, swapped when the request expects the current one.
    ::grpc::Status BranchMetadataGet(::grpc::ServerContext* context, const rev_wire::BranchMetadataGetRequest* request,
                                     rev_wire::BranchMetadataGetResponse* response) override {
      server_.record("BranchMetadataGet", *request, *context);
      std::lock_guard guard(server_.lock_);
      response->set_metadata(server_.branch_metadata);
      return ::grpc::Status::OK;
    }
    ::grpc::Status BranchMetadataSet(::grpc::ServerContext* context, const rev_wire::BranchMetadataSetRequest* request,
                                     rev_wire::BranchMetadataSetResponse* response) override {
      server_.record("BranchMetadataSet", *request, *context);
      std::lock_guard guard(server_.lock_);
      if (request->expected_metadata() == server_.branch_metadata) server_.branch_metadata = request->metadata();
      response->set_metadata(server_.branch_metadata);
      return ::grpc::Status::OK;
    }
    ::grpc::Status RevisionList(::grpc::ServerContext* context, const rev_wire::RevisionListRequest* request,
                                rev_wire::RevisionListResponse* response) override {
      server_.record("RevisionList", *request, *context);
      return server_.revision_list ? server_.revision_list(*request, *response) : ::grpc::Status::OK;
    }

   private:
    LoopbackServer& server_;
  };

  class Admin final : public admin_wire::AdminService::Service {
   public:
    explicit Admin(LoopbackServer& server) : server_(server) {}
    ::grpc::Status Obliterate(::grpc::ServerContext* context, const admin_wire::ObliterateRequest* request,
                              admin_wire::ObliterateResponse*) override {
      server_.record("Obliterate", *request, *context);
      return ::grpc::Status::OK;
    }

   private:
    LoopbackServer& server_;
  };

  std::mutex lock_;
  std::vector<ServerCall> calls_;
  loopback::ContentStore content_;
  loopback::EnvironmentService environment_{
      [this](const char* method, const google::protobuf::Message& request, const ::grpc::ServerContext& context) {
        record(method, request, context);
      }};
  Revision revision_{*this};
  loopback::StorageService storage_{
      content_, [this](const char* method, const google::protobuf::Message& request, const ::grpc::ServerContext& context) {
        record(method, request, context);
      }};
  Admin admin_{*this};
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
};

}  // namespace vesk::api::testing
