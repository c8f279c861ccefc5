// A loopback gRPC server of the revision and repository services for the client tests. It listens
// on a free local port and keeps every call it received (method, serialised request, headers). A
// test answers a method by setting its handler; a method without one answers an empty response.
// A script of statuses makes the next calls fail, whatever their method, before any handler runs.
// Handlers are set before the calls they answer. One server per test. Also an identity walk that
// always answers the same tokens, for clients connected to it.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport/grpc/loopback_support.h"
#include "vesk/repository/v1/repository.grpc.pb.h"
#include "vesk/revision/v1/revision.grpc.pb.h"

namespace vesk::transport::grpc::testing {

// Fills the response in place; the returned status ends the call. The server context is passed
// along so that a handler can use the call's metadata or deadline.
template <class Request, class Response>
using UnaryHandler = std::function<::grpc::Status(::grpc::ServerContext&, const Request&, Response&)>;
// Sends any number of messages through the writer; the returned status ends the stream after them.
// It gets no server context.
template <class Request, class Response>
using StreamHandler = std::function<::grpc::Status(const Request&, ::grpc::ServerWriter<Response>&)>;

// What both services share: the call record and the status script.
class CallJournal {
 public:
  // The next calls end with these statuses, in order; later ones go to their handlers.
  void script(std::deque<::grpc::Status> statuses) {
    // The test thread and the gRPC server threads both reach the script and the call list, so
    // access to them is locked.
    std::lock_guard guard(lock_);
    // Replaces the script, so statuses left over from an earlier one are dropped.
    script_ = std::move(statuses);
  }
  // Returns a snapshot copied under the lock, which the caller can walk while further calls
  // arrive. Each call gives a separate vector, so iterators from two of them must not be mixed.
  std::vector<ReceivedCall> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // Records the call; the scripted status it must end with, if any.
  std::optional<::grpc::Status> record(const char* method, const google::protobuf::Message& request,
                                       const ::grpc::ServerContext& context) {
    // The request is encoded before the lock is taken, which keeps the locked part short.
    ReceivedCall call{method, request.SerializeAsString(), {}};
    for (const auto& [key, value] : context.client_metadata()) {
      // The metadata entries are views into the server context, so they are copied into strings
      // that outlive the call.
      call.headers.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    // Recording and taking a status share one lock, so with concurrent calls the first one
    // recorded also gets the first status. With a script of one status, the first call ends with
    // it and the second gets nullopt.
    std::lock_guard guard(lock_);
    // Recorded before the script is consulted, so calls that are made to fail are counted too.
    calls_.push_back(std::move(call));
    // No status is different from an OK status: a scripted OK ends the call at once, without
    // running its handler.
    if (script_.empty()) return std::nullopt;
    auto status = script_.front();
    script_.pop_front();
    return status;
  }

  // The lock is released when record returns, so a handler may itself call calls() or script()
  // without deadlocking on the non-recursive mutex.
  template <class Request, class Response>
  ::grpc::Status unary(const char* method, const UnaryHandler<Request, Response>& handler,
                       ::grpc::ServerContext* context, const Request* request, Response* response) {
    if (auto scripted = record(method, *request, *context)) return *scripted;
    // Calling an empty std::function would throw, so a handler that was not set is answered with
    // OK and the response as it stands.
    return handler ? handler(*context, *request, *response) : ::grpc::Status::OK;
  }

  // A scripted status ends the stream before any message is written. Without a handler the client
  // sees a stream that finishes with OK and no messages.
  template <class Request, class Response>
  ::grpc::Status stream(const char* method, const StreamHandler<Request, Response>& handler,
                        ::grpc::ServerContext* context, const Request* request, ::grpc::ServerWriter<Response>* writer) {
    if (auto scripted = record(method, *request, *context)) return *scripted;
    return handler ? handler(*request, *writer) : ::grpc::Status::OK;
  }

 private:
  // Guards the two fields below; the handlers in the services are not covered by it.
  std::mutex lock_;
  // In the order the calls took the lock, across both services.
  std::vector<ReceivedCall> calls_;
  std::deque<::grpc::Status> script_;
};

namespace rev = vesk::revision::v1;
namespace repo = vesk::repository::v1;

// Each override passes its call to the journal together with the matching handler. gRPC threads
// read the handler fields without a lock, so assigning one while its method may be running is a
// data race.
class LoopbackRevisionService final : public rev::RevisionService::Service {
 public:
  // Only a reference is kept, so the journal must outlive the service.
  explicit LoopbackRevisionService(CallJournal& journal) : journal_(journal) {}

  UnaryHandler<rev::BranchCreateRequest, rev::BranchCreateResponse> branch_create;
  UnaryHandler<rev::BranchDeleteRequest, rev::BranchDeleteResponse> branch_delete;
  UnaryHandler<rev::BranchGetRequest, rev::BranchGetResponse> branch_get;
  // The one streamed method here: its handler writes the branch messages instead of filling a
  // response.
  StreamHandler<rev::BranchListRequest, rev::BranchListResponse> branch_list;
  UnaryHandler<rev::BranchPushRequest, rev::BranchPushResponse> branch_push;
  UnaryHandler<rev::BranchMetadataGetRequest, rev::BranchMetadataGetResponse> branch_metadata_get;
  UnaryHandler<rev::BranchMetadataSetRequest, rev::BranchMetadataSetResponse> branch_metadata_set;
  UnaryHandler<rev::RevisionListRequest, rev::RevisionListResponse> revision_list;

  ::grpc::Status BranchCreate(::grpc::ServerContext* c, const rev::BranchCreateRequest* q,
                              rev::BranchCreateResponse* r) override {
    // The literal is the name tests find in the recorded calls, so it has to be kept in step with
    // the method.
    return journal_.unary("BranchCreate", branch_create, c, q, r);
  }
  ::grpc::Status BranchDelete(::grpc::ServerContext* c, const rev::BranchDeleteRequest* q,
                              rev::BranchDeleteResponse* r) override {
    return journal_.unary("BranchDelete", branch_delete, c, q, r);
  }
  ::grpc::Status BranchGet(::grpc::ServerContext* c, const rev::BranchGetRequest* q,
                           rev::BranchGetResponse* r) override {
    return journal_.unary("BranchGet", branch_get, c, q, r);
  }
  ::grpc::Status BranchList(::grpc::ServerContext* c, const rev::BranchListRequest* q,
                            ::grpc::ServerWriter<rev::BranchListResponse>* w) override {
    return journal_.stream("BranchList", branch_list, c, q, w);
  }
  ::grpc::Status BranchPush(::grpc::ServerContext* c, const rev::BranchPushRequest* q,
                            rev::BranchPushResponse* r) override {
    return journal_.unary("BranchPush", branch_push, c, q, r);
  }
  ::grpc::Status BranchMetadataGet(::grpc::ServerContext* c, const rev::BranchMetadataGetRequest* q,
                                   rev::BranchMetadataGetResponse* r) override {
    return journal_.unary("BranchMetadataGet", branch_metadata_get, c, q, r);
  }
  ::grpc::Status BranchMetadataSet(::grpc::ServerContext* c, const rev::BranchMetadataSetRequest* q,
                                   rev::BranchMetadataSetResponse* r) override {
    return journal_.unary("BranchMetadataSet", branch_metadata_set, c, q, r);
  }
  ::grpc::Status RevisionList(::grpc::ServerContext* c, const rev::RevisionListRequest* q,
                              rev::RevisionListResponse* r) override {
    return journal_.unary("RevisionList", revision_list, c, q, r);
  }

 private:
  CallJournal& journal_;
};

// Arranged like the revision service and fed from the same journal: a scripted status is used up
// by whichever service is called next.
class LoopbackRepositoryService final : public repo::RepositoryService::Service {
 public:
  explicit LoopbackRepositoryService(CallJournal& journal) : journal_(journal) {}

  UnaryHandler<repo::RepositoryCreateRequest, repo::RepositoryCreateResponse> repository_create;
  UnaryHandler<repo::RepositoryDeleteRequest, repo::RepositoryDeleteResponse> repository_delete;
  UnaryHandler<repo::RepositoryGetRequest, repo::RepositoryGetResponse> repository_get;
  // Streamed like the branch list, so its handler receives a writer.
  StreamHandler<repo::RepositoryListRequest, repo::RepositoryListResponse> repository_list;
  UnaryHandler<repo::RepositoryMetadataGetRequest, repo::RepositoryMetadataGetResponse> repository_metadata_get;
  UnaryHandler<repo::RepositoryMetadataSetRequest, repo::RepositoryMetadataSetResponse> repository_metadata_set;

  ::grpc::Status RepositoryCreate(::grpc::ServerContext* c, const repo::RepositoryCreateRequest* q,
                                  repo::RepositoryCreateResponse* r) override {
    return journal_.unary("RepositoryCreate", repository_create, c, q, r);
  }
  ::grpc::Status RepositoryDelete(::grpc::ServerContext* c, const repo::RepositoryDeleteRequest* q,
                                  repo::RepositoryDeleteResponse* r) override {
    return journal_.unary("RepositoryDelete", repository_delete, c, q, r);
  }
  ::grpc::Status RepositoryGet(::grpc::ServerContext* c, const repo::RepositoryGetRequest* q,
                               repo::RepositoryGetResponse* r) override {
    return journal_.unary("RepositoryGet", repository_get, c, q, r);
  }
  ::grpc::Status RepositoryList(::grpc::ServerContext* c, const repo::RepositoryListRequest* q,
                                ::grpc::ServerWriter<repo::RepositoryListResponse>* w) override {
    return journal_.stream("RepositoryList", repository_list, c, q, w);
  }
  ::grpc::Status RepositoryMetadataGet(::grpc::ServerContext* c, const repo::RepositoryMetadataGetRequest* q,
                                       repo::RepositoryMetadataGetResponse* r) override {
    return journal_.unary("RepositoryMetadataGet", repository_metadata_get, c, q, r);
  }
  ::grpc::Status RepositoryMetadataSet(::grpc::ServerContext* c, const repo::RepositoryMetadataSetRequest* q,
                                       repo::RepositoryMetadataSetResponse* r) override {
    return journal_.unary("RepositoryMetadataSet", repository_metadata_set, c, q, r);
  }

 private:
  CallJournal& journal_;
};

// Joins the journal, both services and the server in one object. The member order matters: the
// journal is built before the services that refer to it, and the server is destroyed before all of
// them.
class LoopbackRevisionRepository {
 public:
  LoopbackRevisionRepository() {
    ::grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port. The number is written to port_ by BuildAndStart,
    // so url() is meaningful only after that.
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    // The builder takes plain pointers, so the services must live as long as the server. They are
    // already built here because members are initialised before the constructor body.
    builder.RegisterService(&revision);
    builder.RegisterService(&repository);
    // Gives null when the server cannot start, which is why the destructor checks the pointer.
    server_ = builder.BuildAndStart();
  }
  ~LoopbackRevisionRepository() {
    // A deadline of now cancels calls still in progress instead of waiting for them to finish by
    // themselves, so a hanging handler's client is not left waiting.
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }

  std::string url() const { return "vesk://127.0.0.1:" + std::to_string(port_); }
  void script(std::deque<::grpc::Status> statuses) { journal.script(std::move(statuses)); }
  std::vector<ReceivedCall> calls() { return journal.calls(); }

  // Public, as are the services, so that a test can set handlers directly on them.
  CallJournal journal;
  LoopbackRevisionService revision{journal};
  LoopbackRepositoryService repository{journal};

 private:
  int port_ = 0;
  // Declared last and so destroyed first, while the services and the journal it uses still exist.
  std::unique_ptr<::grpc::Server> server_;
};

}  // namespace vesk::transport::grpc::testing
