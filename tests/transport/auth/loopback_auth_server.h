// A loopback server of the authentication service for the provider tests: TLS with the test
// certificate on a free local port. Each method answers what the test put in its slot (a status, or
// a response), and the server keeps the method, request and headers of the last call. One server per
// test.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "marn_zub/auth.grpc.pb.h"

namespace vesk::transport::auth::testing {

class LoopbackAuthServer final : public marn_zub::ZubAuthApi::Service {
 public:
  LoopbackAuthServer();
  ~LoopbackAuthServer() override;

  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port><path>".
  std::string url(std::string_view scheme, std::string_view path = "") const;

  // What the next calls answer; the default is OK with an empty response.
  void answer_status(::grpc::Status status);
  void answer(marn_zub::StartAuthSessionResponse response);
  void answer(marn_zub::GetAuthSessionResponse response);
  void answer(marn_zub::ExchangeExternalTokenForUserTokenResponse response);
  void answer(marn_zub::ExchangeUserTokenForMultiresourceTokenResponse response);
  void answer(marn_zub::GetUserInfoResponse response);
  void answer(marn_zub::GetUserIdResponse response);

  // Makes the next calls wait (up to five seconds) until the client cancels them.
  void hold_calls();
  // True once a held call saw its client cancel it.
  bool saw_cancellation();

  int calls();
  std::string last_method();
  // The request of the last call as its text format.
  std::string last_request();
  // The headers of the last call the client chose (not those the transport adds).
  std::multimap<std::string, std::string> last_headers();

  ::grpc::Status StartAuthSession(::grpc::ServerContext*, const marn_zub::StartAuthSessionRequest*,
                                  marn_zub::StartAuthSessionResponse*) override;
  ::grpc::Status GetAuthSession(::grpc::ServerContext*, const marn_zub::GetAuthSessionRequest*,
                                marn_zub::GetAuthSessionResponse*) override;
  ::grpc::Status ExchangeExternalTokenForUserToken(::grpc::ServerContext*,
                                                   const marn_zub::ExchangeExternalTokenForUserTokenRequest*,
                                                   marn_zub::ExchangeExternalTokenForUserTokenResponse*) override;
  ::grpc::Status ExchangeUserTokenForMultiresourceToken(
      ::grpc::ServerContext*, const marn_zub::ExchangeUserTokenForMultiresourceTokenRequest*,
      marn_zub::ExchangeUserTokenForMultiresourceTokenResponse*) override;
  ::grpc::Status GetUserInfo(::grpc::ServerContext*, const marn_zub::GetUserInfoRequest*,
                             marn_zub::GetUserInfoResponse*) override;
  ::grpc::Status GetUserId(::grpc::ServerContext*, const marn_zub::GetUserIdRequest*,
                           marn_zub::GetUserIdResponse*) override;

 private:
  template <class Response>
  ::grpc::Status record(const char* method, ::grpc::ServerContext* context, const google::protobuf::Message& request,
                        const std::optional<Response>& slot, Response* response);

  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
  std::mutex lock_;
  ::grpc::Status status_;
  std::optional<marn_zub::StartAuthSessionResponse> start_;
  std::optional<marn_zub::GetAuthSessionResponse> session_;
  std::optional<marn_zub::ExchangeExternalTokenForUserTokenResponse> external_;
  std::optional<marn_zub::ExchangeUserTokenForMultiresourceTokenResponse> exchange_;
  std::optional<marn_zub::GetUserInfoResponse> user_info_;
  std::optional<marn_zub::GetUserIdResponse> user_id_;
  int calls_ = 0;
  bool hold_ = false;
  std::atomic<bool> saw_cancellation_{false};
  std::string method_;
  std::string request_;
  std::multimap<std::string, std::string> headers_;
};

}  // namespace vesk::transport::auth::testing
