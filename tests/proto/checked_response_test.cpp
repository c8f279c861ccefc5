// Calls whose response bytes come straight from a loopback server: a response that fails the
// decoder's checks ends the call with INTERNAL and the decode error's text, never a partial message.
#include "proto/checked_response.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "proto/wire_bytes.h"
#include "vesk/revision/v1/revision.pb.h"

namespace vesk::proto {
namespace {

using testing::delimited_field;
using testing::varint_field;

// Answers every call, whatever its method, with the given responses in order, then OK.
class RawReplies final : public grpc::CallbackGenericService {
 public:
  // Copied when a call creates its reactor, so a test must set this before it starts the call.
  std::vector<std::string> replies;

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    // One reactor per call. It is not owned here but deletes itself in OnDone.
    return new Reactor(replies);
  }

 private:
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    explicit Reactor(const std::vector<std::string>& replies) {
      for (const std::string& reply : replies) {
        grpc::Slice slice(reply);
        // Each reply is kept in a buffer of the reactor, because a buffer given to StartWrite must
        // stay valid until OnWriteDone. The vector is complete before the first write and does not
        // grow afterwards.
        replies_.emplace_back(&slice, 1);
      }
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      // A false value means that the client finished without sending a message.
      if (!ok) return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
      // Enters the write loop as if a write had just succeeded, which sends the first reply or,
      // with none, finishes the call.
      OnWriteDone(true);
    }
    void OnWriteDone(bool ok) override {
      // With two replies next_ goes from 0 to 2 over two writes, and the third entry ends the
      // call. A failed write ends it as well, since nothing more can be sent.
      if (!ok || next_ == replies_.size()) return Finish(grpc::Status::OK);
      StartWrite(&replies_[next_++]);
    }
    // gRPC makes no further callback on the reactor after OnDone, so it can free itself here.
    void OnDone() override { delete this; }

   private:
    grpc::ByteBuffer request_;
    std::vector<grpc::ByteBuffer> replies_;
    size_t next_ = 0;
  };
};

// Reads a response stream into `names` until the stream ends or a response fails to decode, which
// cancels the call.
class BranchListReader final
    : public grpc::ClientBidiReactor<revision::v1::BranchListRequest,
                                     Checked<revision::v1::BranchListResponse>> {
 public:
  explicit BranchListReader(grpc::ClientContext& context) : context_(context) {}

  std::vector<std::string> names;
  // Reused for each read. After a failed decode it keeps the decode error's text, which
  // checked_status needs once the call is over.
  Checked<revision::v1::BranchListResponse> response;

  void start() {
    // Sends the single request and closes the client's side in one step. Operations may be queued
    // before StartCall, which sets them going.
    StartWriteLast(&request_, grpc::WriteOptions());
    StartRead(&response);
    StartCall();
  }
  // Can be called once per reader, as a promise hands out its future only once.
  grpc::Status wait() { return done_.get_future().get(); }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // A failed read means either the normal end of the stream or a response that did not decode,
      // and only the text in decode_failure tells them apart. In the second case the server may
      // still have replies to send, so the call is cancelled.
      if (!response.decode_failure.empty()) context_.TryCancel();
      return;
    }
    names.push_back(response.message.branch().name());
    // Started only after the name is stored, because the next read overwrites the same response.
    StartRead(&response);
  }
  void OnDone(const grpc::Status& status) override { done_.set_value(status); }

 private:
  grpc::ClientContext& context_;
  revision::v1::BranchListRequest request_;
  std::promise<grpc::Status> done_;
};

class CheckedResponse : public ::testing::Test {
 protected:
  using Response = Checked<revision::v1::BranchGetResponse>;

  void SetUp() override {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterCallbackGenericService(&replies_);
    // The port chosen for ":0" is written to the variable when the server starts, so the channel
    // can only be made after this.
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                   grpc::InsecureChannelCredentials());
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when the assertion in SetUp failed, in which case there is no
    // server.
    if (server_) server_->Shutdown();
  }

  grpc::Status branch_get(const std::string& reply, Response& response) {
    replies_.replies = {reply};
    // Naming the Checked type as the response makes gRPC decode the reply through the checks
    // instead of the message's own parser.
    grpc::TemplatedGenericStub<revision::v1::BranchGetRequest, Response> stub(channel_);
    grpc::ClientContext context;
    revision::v1::BranchGetRequest request;
    request.set_name("main");
    std::promise<grpc::Status> done;
    stub.UnaryCall(&context, "/vesk.revision.v1.RevisionService/BranchGet", grpc::StubOptions(),
                   &request, &response, [&done](grpc::Status status) { done.set_value(status); });
    // Blocks until the callback has run, as the call uses the context, request and promise that
    // live in this function.
    return done.get_future().get();
  }

  // Registered with the server by address, and declared before it so that it is destroyed after
  // it.
  RawReplies replies_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(CheckedResponse, AWellFormedResponseArrivesWithoutItsUnknownFields) {
  Response response;
  const grpc::Status status = branch_get(
      delimited_field(1, delimited_field(2, "main") + varint_field(5, 9)) + varint_field(30, 1),
      response);
  ASSERT_TRUE(checked_status(status, response).ok()) << status.error_message();
  EXPECT_EQ(response.message.branch().name(), "main");
  EXPECT_EQ(response.message.branch().created(), 9u);
  // The size must agree with the bytes written although an unknown field came in and was dropped.
  EXPECT_EQ(response.message.ByteSizeLong(), response.message.SerializeAsString().size());
  EXPECT_EQ(response.message.GetReflection()->GetUnknownFields(response.message).field_count(), 0);
}

TEST_F(CheckedResponse, AResponseThatFailsToDecodeEndsTheCallWithInternal) {
  Response response;
  // Field 5 is sent as a length-delimited "x" where a varint is expected. The name before it is
  // valid, which makes a partly filled message possible.
  const grpc::Status status =
      branch_get(delimited_field(1, delimited_field(2, "main") + delimited_field(5, "x")), response);
  const grpc::Status checked = checked_status(status, response);
  EXPECT_EQ(checked.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(checked.error_message(),
            "cannot decode Branch.created within BranchGetResponse.branch: "
            "invalid wire type: length-delimited (expected varint)");
  // Not even the name that came before the bad field may remain.
  EXPECT_EQ(response.message.ByteSizeLong(), 0u);
}

TEST_F(CheckedResponse, AStreamWhoseResponseFailsToDecodeEndsWithInternal) {
  // The name in the second reply is the byte 0xFF, which is not UTF-8. The valid third reply shows
  // that reading stops there: "dev" must not turn up in the names.
  replies_.replies = {delimited_field(1, delimited_field(2, "main")),
                      delimited_field(1, delimited_field(2, "\xFF")),
                      delimited_field(1, delimited_field(2, "dev"))};
  grpc::TemplatedGenericStub<revision::v1::BranchListRequest,
                             Checked<revision::v1::BranchListResponse>>
      stub(channel_);
  grpc::ClientContext context;
  BranchListReader reader(context);
  stub.PrepareBidiStreamingCall(&context, "/vesk.revision.v1.RevisionService/BranchList",
                                grpc::StubOptions(), &reader);
  reader.start();
  const grpc::Status status = checked_status(reader.wait(), reader.response);
  EXPECT_EQ(reader.names, (std::vector<std::string>{"main"}));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(),
            "cannot decode Branch.name within BranchListResponse.branch: "
            "invalid string value: data is not UTF-8 encoded");
}

}  // namespace
}  // namespace vesk::proto
