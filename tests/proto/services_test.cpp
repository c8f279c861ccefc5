// The services as peers see them: every method path, its messages and call shape, in declaration
// order; and real calls through the generated stubs to a loopback server.
#include <google/protobuf/descriptor.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marn_zub/auth.grpc.pb.h"
#include "vesk/environment/v1/environment.grpc.pb.h"
#include "vesk/notification/notification.grpc.pb.h"
#include "vesk/repository/v1/repository.grpc.pb.h"
#include "vesk/revision/v1/revision.grpc.pb.h"
#include "vesk/storage/v1/storage.grpc.pb.h"
#include "zub/lock/lock.grpc.pb.h"
#include "zub/rpc/admin.grpc.pb.h"

namespace vesk::proto {
namespace {

enum Shape { kUnary, kServerStream, kBidirectional };

struct MethodRow {
  std::string path;
  std::string request;
  std::string response;
  Shape shape;
};

Shape shape_of(const google::protobuf::MethodDescriptor& method) {
  if (method.client_streaming()) return kBidirectional;
  return method.server_streaming() ? kServerStream : kUnary;
}

// The file of each package, so that the test names every service's descriptor.
std::vector<const google::protobuf::FileDescriptor*> service_files() {
  return {storage::v1::GetRequest::descriptor()->file(),
          revision::v1::BranchGetRequest::descriptor()->file(),
          environment::v1::EnvironmentGetRequest::descriptor()->file(),
          repository::v1::RepositoryGetRequest::descriptor()->file(),
          zub::lock::LockRequest::descriptor()->file(),
          zub::rpc::ObliterateRequest::descriptor()->file(),
          marn_zub::StartAuthSessionRequest::descriptor()->file(),
          notification::SubscribeRequest::descriptor()->file()};
}

TEST(Services, MethodsHaveTheirPathsMessagesAndShapesInDeclarationOrder) {
  const std::vector<MethodRow> expected = {
      {"/vesk.storage.v1.StorageService/Get", "GetRequest", "GetResponse", kBidirectional},
      {"/vesk.storage.v1.StorageService/GetMetadata", "GetRequest", "GetResponse", kBidirectional},
      {"/vesk.storage.v1.StorageService/Put", "PutRequest", "PutResponse", kBidirectional},
      {"/vesk.storage.v1.StorageService/Query", "QueryRequest", "QueryResponse", kUnary},
      {"/vesk.storage.v1.StorageService/Verify", "VerifyRequest", "VerifyResponse", kUnary},
      {"/vesk.storage.v1.StorageService/Copy", "CopyRequest", "CopyResponse", kBidirectional},
      {"/vesk.storage.v1.StorageService/MutableLoad", "MutableLoadRequest", "MutableLoadResponse", kUnary},
      {"/vesk.storage.v1.StorageService/MutableStore", "MutableStoreRequest", "MutableStoreResponse", kUnary},
      {"/vesk.storage.v1.StorageService/MutableCompareAndSwap", "MutableCompareAndSwapRequest", "MutableCompareAndSwapResponse", kUnary},
      {"/vesk.revision.v1.RevisionService/BranchCreate", "BranchCreateRequest", "BranchCreateResponse", kUnary},
      {"/vesk.revision.v1.RevisionService/BranchDelete", "BranchDeleteRequest", "BranchDeleteResponse", kUnary},
      {"/vesk.revision.v1.RevisionService/BranchGet", "BranchGetRequest", "BranchGetResponse", kUnary},
      {"/vesk.revision.v1.RevisionService/BranchList", "BranchListRequest", "BranchListResponse", kServerStream},
      {"/vesk.revision.v1.RevisionService/BranchPush", "BranchPushRequest", "BranchPushResponse", kUnary},
      {"/vesk.revision.v1.RevisionService/BranchMetadataGet", "BranchMetadataGetRequest", "BranchMetadataGetResponse", kUnary},
      {"/vesk.revision.v1.RevisionService/BranchMetadataSet", "BranchMetadataSetRequest", "BranchMetadataSetResponse", kUnary},
      {"/vesk.revision.v1.RevisionService/RevisionList", "RevisionListRequest", "RevisionListResponse", kUnary},
      {"/vesk.environment.v1.EnvironmentService/EnvironmentGet", "EnvironmentGetRequest", "EnvironmentGetResponse", kUnary},
      {"/vesk.repository.v1.RepositoryService/RepositoryCreate", "RepositoryCreateRequest", "RepositoryCreateResponse", kUnary},
      {"/vesk.repository.v1.RepositoryService/RepositoryDelete", "RepositoryDeleteRequest", "RepositoryDeleteResponse", kUnary},
      {"/vesk.repository.v1.RepositoryService/RepositoryGet", "RepositoryGetRequest", "RepositoryGetResponse", kUnary},
      {"/vesk.repository.v1.RepositoryService/RepositoryList", "RepositoryListRequest", "RepositoryListResponse", kServerStream},
      {"/vesk.repository.v1.RepositoryService/RepositoryMetadataGet", "RepositoryMetadataGetRequest", "RepositoryMetadataGetResponse", kUnary},
      {"/vesk.repository.v1.RepositoryService/RepositoryMetadataSet", "RepositoryMetadataSetRequest", "RepositoryMetadataSetResponse", kUnary},
      {"/zub.lock.LockService/Lock", "LockRequest", "LockResponse", kUnary},
      {"/zub.lock.LockService/Query", "QueryRequest", "QueryResponse", kUnary},
      {"/zub.lock.LockService/Status", "StatusRequest", "StatusResponse", kUnary},
      {"/zub.lock.LockService/Unlock", "UnlockRequest", "UnlockResponse", kUnary},
      {"/zub.lock.LockService/AdminLock", "AdminLockRequest", "AdminLockResponse", kUnary},
      {"/zub.rpc.AdminService/Obliterate", "ObliterateRequest", "ObliterateResponse", kUnary},
      {"/marn_zub.ZubAuthApi/StartAuthSession", "StartAuthSessionRequest", "StartAuthSessionResponse", kUnary},
      {"/marn_zub.ZubAuthApi/GetAuthSession", "GetAuthSessionRequest", "GetAuthSessionResponse", kUnary},
      {"/marn_zub.ZubAuthApi/ExchangeExternalTokenForUserToken", "ExchangeExternalTokenForUserTokenRequest", "ExchangeExternalTokenForUserTokenResponse", kUnary},
      {"/marn_zub.ZubAuthApi/ExchangeUserTokenForMultiresourceToken", "ExchangeUserTokenForMultiresourceTokenRequest", "ExchangeUserTokenForMultiresourceTokenResponse", kUnary},
      {"/marn_zub.ZubAuthApi/GetUserInfo", "GetUserInfoRequest", "GetUserInfoResponse", kUnary},
      {"/marn_zub.ZubAuthApi/GetUserId", "GetUserIdRequest", "GetUserIdResponse", kUnary},
      {"/vesk.notification.NotificationService/Subscribe", "SubscribeRequest", "Event", kServerStream},
  };
  std::vector<MethodRow> declared;
  std::map<std::string, std::string> packages;
  for (const auto* file : service_files()) {
    for (int s = 0; s < file->service_count(); ++s) {
      const auto* service = file->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        const auto* method = service->method(m);
        declared.push_back({"/" + service->full_name() + "/" + method->name(),
                            method->input_type()->name(), method->output_type()->name(),
                            shape_of(*method)});
        packages[declared.back().path] = method->input_type()->file()->package();
      }
    }
  }
  ASSERT_EQ(declared.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(declared[i].path, expected[i].path);
    EXPECT_EQ(declared[i].request, expected[i].request);
    EXPECT_EQ(declared[i].response, expected[i].response);
    EXPECT_EQ(declared[i].shape, expected[i].shape);
  }
  EXPECT_EQ(packages["/zub.lock.LockService/Query"], "zub.lock");
  EXPECT_EQ(packages["/vesk.storage.v1.StorageService/Query"], "vesk.storage.v1");
}

class LoopbackEnvironment final : public environment::v1::EnvironmentService::Service {
  grpc::Status EnvironmentGet(grpc::ServerContext*, const environment::v1::EnvironmentGetRequest*,
                              environment::v1::EnvironmentGetResponse* response) override {
    response->mutable_environment()->mutable_endpoint()->set_revision_url("grpc://127.0.0.1:1");
    response->mutable_environment()->mutable_config()->set_compression_mode(0);
    return grpc::Status::OK;
  }
};

class LoopbackRevision final : public revision::v1::RevisionService::Service {
  grpc::Status BranchList(grpc::ServerContext*, const revision::v1::BranchListRequest* request,
                          grpc::ServerWriter<revision::v1::BranchListResponse>* writer) override {
    if (request->ByteSizeLong() != 0) return {grpc::StatusCode::INVALID_ARGUMENT, "not empty"};
    for (const char* name : {"main", "dev"}) {
      revision::v1::BranchListResponse response;
      response.mutable_branch()->set_name(name);
      writer->Write(response);
    }
    return grpc::Status::OK;
  }
};

class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&environment_);
    builder.RegisterService(&revision_);
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    ASSERT_NE(port, 0);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                   grpc::InsecureChannelCredentials());
  }
  void TearDown() override {
    if (server_) server_->Shutdown();
  }

  LoopbackEnvironment environment_;
  LoopbackRevision revision_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(LoopbackServer, UnaryCallCarriesTheMessages) {
  auto stub = environment::v1::EnvironmentService::NewStub(channel_);
  grpc::ClientContext context;
  environment::v1::EnvironmentGetResponse response;
  const grpc::Status status =
      stub->EnvironmentGet(&context, environment::v1::EnvironmentGetRequest(), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.environment().endpoint().revision_url(), "grpc://127.0.0.1:1");
  EXPECT_TRUE(response.environment().config().has_compression_mode());
}

TEST_F(LoopbackServer, ServerStreamEndsWhenTheServerEndsTheCall) {
  auto stub = revision::v1::RevisionService::NewStub(channel_);
  grpc::ClientContext context;
  auto reader = stub->BranchList(&context, revision::v1::BranchListRequest());
  std::vector<std::string> names;
  revision::v1::BranchListResponse response;
  while (reader->Read(&response)) names.push_back(response.branch().name());
  const grpc::Status status = reader->Finish();
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(names, (std::vector<std::string>{"main", "dev"}));
}

}  // namespace
}  // namespace vesk::proto
