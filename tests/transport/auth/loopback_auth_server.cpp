/*
 * Answers the authentication service's calls over TLS on the loopback address with what the test
 * has scripted, and keeps a record of the last call. The object registers itself as the service,
 * so its handlers run on gRPC's threads while the test sets answers and reads records from its
 * own. Each handler hands its method path, request and answer slot to one shared routine, which
 * notes the call, waits if calls are held and then picks the reply. A mutex guards the answers and
 * records; the cancellation flag is atomic instead. An answer stays in force for later calls until
 * it is replaced.
 */
#include "transport/auth/loopback_auth_server.h"

#include <google/protobuf/text_format.h>

#include <thread>

#include "transport/auth/test_certificate.h"

namespace vesk::transport::auth::testing {
namespace {

// Headers the transport itself adds to every call.
bool transport_header(const std::string& key) {
  // Names are compared in lower case, the form in which HTTP/2 carries them; a leading colon marks
  // its pseudo-headers. Anything else, "authorization" for one, is kept for the test.
  return key == "user-agent" || key == "te" || key == "content-type" || key == "grpc-accept-encoding" ||
         key == "accept-encoding" || key == "grpc-timeout" || key.starts_with(':');
}

}  // namespace

LoopbackAuthServer::LoopbackAuthServer() {
  const TestCertificate& certificate = loopback_certificate();
  ::grpc::SslServerCredentialsOptions tls;
  // The pair takes the private key first, then the certificate.
  tls.pem_key_cert_pairs.push_back({certificate.private_key_pem, certificate.certificate_pem});
  ::grpc::ServerBuilder builder;
  // Port 0 lets the system pick a free port. gRPC writes the chosen number to port_ during
  // BuildAndStart, so url() is of use only after that.
  builder.AddListeningPort("127.0.0.1:0", ::grpc::SslServerCredentials(tls), &port_);
  builder.RegisterService(this);
  server_ = builder.BuildAndStart();
}

LoopbackAuthServer::~LoopbackAuthServer() {
  // A deadline of now cancels calls in progress, so a held handler leaves its wait early. It has
  // to happen here in the body, while the mutex and slots that the handlers use still exist.
  if (server_) server_->Shutdown(std::chrono::system_clock::now());
}

std::string LoopbackAuthServer::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackAuthServer::answer_status(::grpc::Status status) {
  std::lock_guard guard(lock_);
  // A status other than OK wins over every response slot until an OK status is set again.
  status_ = std::move(status);
}

// Makes one locked overload for each response type, so the argument's type alone decides which
// slot is filled.
#define VESK_LOOPBACK_ANSWER(Type, slot)                       \
  void LoopbackAuthServer::answer(marn_zub::Type response) {   \
    std::lock_guard guard(lock_);                              \
    slot = std::move(response);                                \
  }
VESK_LOOPBACK_ANSWER(StartAuthSessionResponse, start_)
VESK_LOOPBACK_ANSWER(GetAuthSessionResponse, session_)
VESK_LOOPBACK_ANSWER(ExchangeExternalTokenForUserTokenResponse, external_)
VESK_LOOPBACK_ANSWER(ExchangeUserTokenForMultiresourceTokenResponse, exchange_)
VESK_LOOPBACK_ANSWER(GetUserInfoResponse, user_info_)
VESK_LOOPBACK_ANSWER(GetUserIdResponse, user_id_)
#undef VESK_LOOPBACK_ANSWER

void LoopbackAuthServer::hold_calls() {
  std::lock_guard guard(lock_);
  // Nothing clears this again: every later call to this server waits as well.
  hold_ = true;
}

bool LoopbackAuthServer::saw_cancellation() { return saw_cancellation_.load(); }

int LoopbackAuthServer::calls() {
  std::lock_guard guard(lock_);
  return calls_;
}

std::string LoopbackAuthServer::last_method() {
  std::lock_guard guard(lock_);
  return method_;
}

std::string LoopbackAuthServer::last_request() {
  std::lock_guard guard(lock_);
  return request_;
}

std::multimap<std::string, std::string> LoopbackAuthServer::last_headers() {
  std::lock_guard guard(lock_);
  return headers_;
}

template <class Response>
::grpc::Status LoopbackAuthServer::record(const char* method, ::grpc::ServerContext* context,
                                          const google::protobuf::Message& request,
                                          const std::optional<Response>& slot, Response* response) {
  // Held while the call is noted, so a getter never sees a half-written method, request or header
  // map.
  std::unique_lock guard(lock_);
  ++calls_;
  method_ = method;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  request_.clear();
  printer.PrintToString(request, &request_);
  headers_.clear();
  for (const auto& [key, value] : context->client_metadata()) {
    std::string name(key.data(), key.size());
    // Metadata values are not null-terminated, hence the copies by explicit length.
    if (!transport_header(name)) headers_.emplace(std::move(name), std::string(value.data(), value.size()));
  }
  if (hold_) {
    // The lock is released for the wait; otherwise the getters, the setters and other calls would
    // block with it. The loop runs at most 1000 times 5 ms, five seconds.
    guard.unlock();
    for (int i = 0; i < 1000 && !context->IsCancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stays false if the wait ran out without a cancellation; with several held calls, the last to
    // finish sets it.
    saw_cancellation_ = context->IsCancelled();
    // Status and slot are read below, so the lock is needed again. An answer set during the wait
    // is the one this call gives.
    guard.lock();
  }
  if (!status_.ok()) return status_;
  // An unset slot leaves the response as gRPC created it, which is empty.
  if (slot) *response = *slot;
  return ::grpc::Status::OK;
}

::grpc::Status LoopbackAuthServer::StartAuthSession(::grpc::ServerContext* context,
                                                    const marn_zub::StartAuthSessionRequest* request,
                                                    marn_zub::StartAuthSessionResponse* response) {
  return record("/marn_zub.ZubAuthApi/StartAuthSession", context, *request, start_, response);
}

::grpc::Status LoopbackAuthServer::GetAuthSession(::grpc::ServerContext* context,
                                                  const marn_zub::GetAuthSessionRequest* request,
                                                  marn_zub::GetAuthSessionResponse* response) {
  return record("/marn_zub.ZubAuthApi/GetAuthSession", context, *request, session_, response);
}

::grpc::Status LoopbackAuthServer::ExchangeExternalTokenForUserToken(
    ::grpc::ServerContext* context, const marn_zub::ExchangeExternalTokenForUserTokenRequest* request,
    marn_zub::ExchangeExternalTokenForUserTokenResponse* response) {
  return record("/marn_zub.ZubAuthApi/ExchangeExternalTokenForUserToken", context, *request, external_, response);
}

::grpc::Status LoopbackAuthServer::ExchangeUserTokenForMultiresourceToken(
    ::grpc::ServerContext* context, const marn_zub::ExchangeUserTokenForMultiresourceTokenRequest* request,
    marn_zub::ExchangeUserTokenForMultiresourceTokenResponse* response) {
  return record("/marn_zub.ZubAuthApi/ExchangeUserTokenForMultiresourceToken", context, *request, exchange_, response);
}

::grpc::Status LoopbackAuthServer::GetUserInfo(::grpc::ServerContext* context, const marn_zub::GetUserInfoRequest* request,
                                               marn_zub::GetUserInfoResponse* response) {
  return record("/marn_zub.ZubAuthApi/GetUserInfo", context, *request, user_info_, response);
}

::grpc::Status LoopbackAuthServer::GetUserId(::grpc::ServerContext* context, const marn_zub::GetUserIdRequest* request,
                                             marn_zub::GetUserIdResponse* response) {
  return record("/marn_zub.ZubAuthApi/GetUserId", context, *request, user_id_, response);
}

}  // namespace vesk::transport::auth::testing
