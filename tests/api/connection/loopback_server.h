// One loopback gRPC server with every service the engine's connections reach: the environment (an
// environment with no endpoint and no authentication, so every service URL is this server's own),
// the revision service (branch lookups, branch listings and revision pages answered by handlers a test sets), the storage
// service (queries, answered with one result per address; put, get, get-metadata and copy streams over
// content held in memory by partition and address) and the administration service. It keeps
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

#include "transport/grpc/loopback_support.h"
#include "vesk/environment/v1/environment.grpc.pb.h"
#include "vesk/revision/v1/revision.grpc.pb.h"
#include "vesk/storage/v1/storage.grpc.pb.h"
#include "zub/rpc/admin.grpc.pb.h"

namespace vesk::api::testing {

namespace env_wire = vesk::environment::v1;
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
  std::string environment_auth_url;
  // The query batch limit the environment's configuration names; 0: no configuration is sent.
  uint32_t environment_query_batch = 0;
  // The branch metadata address the revision service holds (32 bytes on the wire).
  std::string branch_metadata = std::string(32, '\0');

  // One fragment the storage service holds: its header and payload as they were put.
  struct HeldContent {
    vesk::common::v1::Fragment fragment;
    std::string payload;
  };
  // Partition, hash and context, as bytes on the wire.
  using ContentKey = std::tuple<std::string, std::string, std::string>;

  void hold(ContentKey key, HeldContent content) {
    std::lock_guard guard(lock_);
    content_[std::move(key)] = std::move(content);
  }
  std::optional<HeldContent> held(const ContentKey& key) {
    std::lock_guard guard(lock_);
    auto found = content_.find(key);
    if (found == content_.end()) return std::nullopt;
    return found->second;
  }
  size_t held_count() {
    std::lock_guard guard(lock_);
    return content_.size();
  }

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

  class Environment final : public env_wire::EnvironmentService::Service {
   public:
    explicit Environment(LoopbackServer& server) : server_(server) {}
    ::grpc::Status EnvironmentGet(::grpc::ServerContext* context, const env_wire::EnvironmentGetRequest* request,
                                  env_wire::EnvironmentGetResponse* response) override {
      server_.record("EnvironmentGet", *request, *context);
      auto* environment = response->mutable_environment();
      if (!server_.environment_auth_url.empty()) {
        environment->mutable_endpoint()->set_auth_url(server_.environment_auth_url);
      }
      if (server_.environment_query_batch != 0) {
        environment->mutable_config()->set_max_query_batch(server_.environment_query_batch);
      }
      return ::grpc::Status::OK;
    }

   private:
    LoopbackServer& server_;
  };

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

  class Storage final : public storage_wire::StorageService::Service {
   public:
    explicit Storage(LoopbackServer& server) : server_(server) {}
    ::grpc::Status Query(::grpc::ServerContext* context, const storage_wire::QueryRequest* request,
                         storage_wire::QueryResponse* response) override {
      server_.record("Query", *request, *context);
      for (int i = 0; i < request->addresses_size(); ++i) response->add_results(1);
      return ::grpc::Status::OK;
    }

    ::grpc::Status Put(::grpc::ServerContext* context,
                       ::grpc::ServerReaderWriter<storage_wire::PutResponse, storage_wire::PutRequest>* stream) override {
      const std::string partition = partition_of(*context);
      storage_wire::PutRequest request;
      while (stream->Read(&request)) {
        server_.record("Put", request, *context);
        server_.hold({partition, request.address().hash(), request.address().context()},
                     {request.fragment(), request.payload()});
        storage_wire::PutResponse response;
        *response.mutable_address() = request.address();
        stream->Write(response);
      }
      return ::grpc::Status::OK;
    }
    ::grpc::Status Get(::grpc::ServerContext* context,
                       ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>* stream) override {
      return fetch("Get", *context, *stream, true);
    }
    ::grpc::Status GetMetadata(
        ::grpc::ServerContext* context,
        ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>* stream) override {
      return fetch("GetMetadata", *context, *stream, false);
    }
    // Copies held content of the source partition into the call's partition under the target context.
    ::grpc::Status Copy(::grpc::ServerContext* context,
                        ::grpc::ServerReaderWriter<storage_wire::CopyResponse, storage_wire::CopyRequest>* stream) override {
      const std::string partition = partition_of(*context);
      stream->SendInitialMetadata();  // the stream has started: a later status names its address
      storage_wire::CopyRequest request;
      while (stream->Read(&request)) {
        server_.record("Copy", request, *context);
        const auto& source = request.source_address();
        auto content = server_.held({request.source_repository_id(), source.hash(), source.context()});
        if (!content) return missing(source.hash(), source.context());
        server_.hold({partition, source.hash(), request.target_context()}, std::move(*content));
        storage_wire::CopyResponse response;
        response.set_source_repository_id(request.source_repository_id());
        *response.mutable_source_address() = source;
        stream->Write(response);
      }
      return ::grpc::Status::OK;
    }

   private:
    static std::string partition_of(const ::grpc::ServerContext& context) {
      auto found = context.client_metadata().find("vesk-partition-bin");
      if (found == context.client_metadata().end()) return {};
      return std::string(found->second.data(), found->second.size());
    }
    // The status of an address the service does not hold: NOT_FOUND, its details naming the address.
    static ::grpc::Status missing(const std::string& hash, const std::string& context) {
      std::string details = hash;
      details.resize(32, '\0');
      std::string id = context;
      id.resize(16, '\0');
      return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such content", details + id);
    }
    ::grpc::Status fetch(const char* method, ::grpc::ServerContext& context,
                         ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>& stream,
                         bool with_payload) {
      const std::string partition = partition_of(context);
      stream.SendInitialMetadata();  // the stream has started: a later status names its address
      storage_wire::GetRequest request;
      while (stream.Read(&request)) {
        server_.record(method, request, context);
        auto content = server_.held({partition, request.hash(), request.context()});
        if (!content) return missing(request.hash(), request.context());
        storage_wire::GetResponse response;
        response.mutable_address()->set_hash(request.hash());
        response.mutable_address()->set_context(request.context());
        *response.mutable_fragment() = content->fragment;
        if (with_payload) response.set_payload(content->payload);
        stream.Write(response);
      }
      return ::grpc::Status::OK;
    }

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
  std::map<ContentKey, HeldContent> content_;
  Environment environment_{*this};
  Revision revision_{*this};
  Storage storage_{*this};
  Admin admin_{*this};
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
};

}  // namespace vesk::api::testing
