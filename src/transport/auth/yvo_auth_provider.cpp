/*
 * Turns provider operations into single unary gRPC calls; refresh_authentication alone makes none.
 * A method fills a protobuf request, call_auth_service connects, attaches the bearer token if
 * there is one and awaits the status, and small mappers copy the response into the provider's own
 * types. The buffers of a call live in a shared AuthCall, because the library's callback and the
 * awaiting coroutine can end in either order. The operations share only trust_, which is const.
 */
#include "transport/auth/yvo_auth_provider.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>

#include <memory>

#include <fmt/core.h>

#include "base/runtime/oneshot.h"
#include "error_set/convert.h"
#include "error_set/grpc_status.h"
#include "marn_zub/auth.pb.h"
#include "proto/checked_response.h"
#include "proto/resource_name.h"
#include "transport/auth/auth_endpoint.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::transport::auth {
namespace {

using storage::TransportError;

constexpr std::string_view kHttpsScheme = "https";

// What the library reads or writes while a call is in flight, kept alive by its callback.
template <class Request, class Response>
struct AuthCall {
  Request request;
  ::grpc::ClientContext context;
  proto::Checked<Response> response;
  // Empty until call_auth_service has made the oneshot; it must be set before the call starts,
  // since the callback dereferences it without a test.
  std::optional<base::OneshotSender<::grpc::Status>> done;
};

// Cancels a call whose caller gave up waiting for it.
template <class Call>
struct CancelUnlessFinished {
  std::shared_ptr<Call> call;
  bool finished = false;
  ~CancelUnlessFinished() {
    // Reached unfinished when the coroutine is destroyed while it waits for the status. TryCancel
    // only requests the end of the call: the callback still runs later, and its own reference
    // keeps the buffers valid until then.
    if (!finished) call->context.TryCancel();
  }
};

// Builds the authorization value, so that a token that cannot be sent becomes an error result. A
// token with a line break, for example, is refused here.
TransportResult<std::string> bearer_value(const std::string& token) {
  std::string value = "Bearer " + token;
  // Only visible ASCII and blanks: the gRPC library aborts the process on any other byte.
  if (!grpc::is_grpc_header_text(value)) {
    // The text is fixed and does not quote the token, which keeps the token out of the error.
    return std::unexpected(error_set::internal_from_owned_text<TransportError>(
        std::string("invalid metadata value: failed to parse metadata value")));
  }
  return value;
}

// One call of the authentication service on a connection of its own: connect, check the bearer
// value (when there is one), call, and release the connection on every path.
template <class Request, class Response>
asio::awaitable<TransportResult<Response>> call_auth_service(const std::string& auth_url, const AuthEndpointTrust& trust,
                                                             const std::string& method, Request request,
                                                             const std::string* bearer_token) {
  // The reference and pointer parameters are borrowed across every suspension, so callers await
  // this coroutine within the expression that creates it; a temporary such as the method path
  // lives that long. Connecting comes first, so a connection error is reported before a malformed
  // token.
  VESK_CO_TRY(channel, co_await connect_auth_endpoint(auth_url, trust));
  auto call = std::make_shared<AuthCall<Request, Response>>();
  call->request = std::move(request);
  // Null means a call without an authorization header, as used for starting and polling a session
  // and for exchanging an external token.
  if (bearer_token != nullptr) {
    VESK_CO_TRY(bearer, bearer_value(*bearer_token));
    // Metadata has to be in the context before the call starts, and gRPC requires its keys in
    // lower case.
    call->context.AddMetadata("authorization", bearer);
  }
  // The callback runs on a thread of the gRPC library; the oneshot carries the status from there
  // to this coroutine.
  auto [sender, receiver] = base::oneshot_channel<::grpc::Status>();
  call->done.emplace(std::move(sender));
  // Made before the call starts, so that no started call is without it, and after the early
  // returns, which have nothing to cancel.
  CancelUnlessFinished<AuthCall<Request, Response>> guard{call};
  ::grpc::TemplatedGenericStub<Request, proto::Checked<Response>> stub(channel);
  // The lambda copies the shared pointer, which keeps request, context and response in place even
  // if this coroutine is gone when the call ends.
  stub.UnaryCall(&call->context, method, ::grpc::StubOptions(), &call->request, &call->response,
                 [call](::grpc::Status status) { call->done->send(std::move(status)); });
  // The response may be read only after this wait, because the library can write to it until the
  // callback runs.
  auto status = co_await receiver.receive();
  guard.finished = true;
  // An empty result means the sender went away without sending; INTERNAL stands in so that the
  // code below has a status to judge.
  if (!status) status = ::grpc::Status(::grpc::StatusCode::INTERNAL, "call ended without status");
  ::grpc::Status checked = proto::checked_status(std::move(*status), call->response);
  // The checked status decides, not the raw one, so a response refused by checked_status is
  // handled like a failed call.
  if (!checked.ok()) {
    co_return std::unexpected(error_set::convert_to_transport_error(
        error_set::GrpcStatus{static_cast<int32_t>(checked.error_code()), checked.error_message()}));
  }
  co_return std::move(call->response.message);
}

// gRPC names a method by service and method: "GetUserId" gives "/marn_zub.ZubAuthApi/GetUserId".
// The generic stub takes the path as text, so a misspelt name compiles and fails only when called.
std::string method_path(std::string_view method) { return fmt::format("/marn_zub.ZubAuthApi/{}", method); }

// A negative expiry becomes 0, which token_expired treats as passed. A bare cast would turn -1
// into 2^64-1, a token that practically never expires.
uint64_t expiry_of(const marn_zub::UserToken& token) {
  return token.expires_at() < 0 ? 0 : static_cast<uint64_t>(token.expires_at());
}

// Values are matched by position, and token, id and name are all strings, so swapping two of them
// would still compile.
AuthUserToken user_token_from(const marn_zub::UserToken& token) {
  return AuthUserToken{token.user_token(), token.user_id(), token.user_name(), {}, std::nullopt, expiry_of(token)};
}

// Reads the same message as user_token_from but keeps only the token text and the expiry.
AuthScopedToken scoped_token_from(const marn_zub::UserToken& token) {
  return AuthScopedToken{token.user_token(), {}, expiry_of(token)};
}

UserInfo user_info_from(const marn_zub::UserInfo& info) { return UserInfo{info.user_id(), info.display_name()}; }

}  // namespace

std::string auth_endpoint_url(std::string_view auth_url) {
  const size_t separator = auth_url.find("://");
  if (separator == std::string_view::npos) return "https://" + std::string(auth_url);
  if (auth_url.substr(0, separator) == kHttpsScheme) return std::string(auth_url);
  return "https://" + std::string(auth_url.substr(separator + 3));
}

// The unnamed last parameter is the interface's call_id, which is not sent.
asio::awaitable<TransportResult<StartAuthSessionResponse>> YvoAuthProvider::start_auth_session(
    std::string auth_url, std::string client_state, std::string) {
  marn_zub::StartAuthSessionRequest request;
  request.set_client_state(std::move(client_state));
  VESK_CO_TRY(response, (co_await call_auth_service<marn_zub::StartAuthSessionRequest, marn_zub::StartAuthSessionResponse>(
                            auth_url, trust_, method_path("StartAuthSession"), std::move(request), nullptr)));
  co_return StartAuthSessionResponse{response.session_code(), response.login_url()};
}

asio::awaitable<TransportResult<std::optional<AuthUserToken>>> YvoAuthProvider::get_auth_session(
    std::string auth_url, std::string client_state, std::string session_code, std::string) {
  marn_zub::GetAuthSessionRequest request;
  request.set_session_code(std::move(session_code));
  request.set_client_state(std::move(client_state));
  VESK_CO_TRY(response, (co_await call_auth_service<marn_zub::GetAuthSessionRequest, marn_zub::GetAuthSessionResponse>(
                            auth_url, trust_, method_path("GetAuthSession"), std::move(request), nullptr)));
  // An answer without a token is a success with an empty optional, so a caller can tell it from a
  // failed call.
  if (!response.has_user_token()) co_return std::optional<AuthUserToken>();
  co_return user_token_from(response.user_token());
}

asio::awaitable<TransportResult<AuthUserToken>> YvoAuthProvider::exchange_external_token(std::string auth_url,
                                                                                        std::string external_token,
                                                                                        std::string token_type) {
  marn_zub::ExchangeExternalTokenForUserTokenRequest request;
  request.set_external_token(std::move(external_token));
  request.set_token_type(std::move(token_type));
  VESK_CO_TRY(response, (co_await call_auth_service<marn_zub::ExchangeExternalTokenForUserTokenRequest,
                                                    marn_zub::ExchangeExternalTokenForUserTokenResponse>(
                            auth_url, trust_, method_path("ExchangeExternalTokenForUserToken"), std::move(request),
                            nullptr)));
  // Here a missing token is an error. Protobuf would return a default message for the unset field,
  // which would otherwise pass as a token with empty text.
  if (!response.has_user_token()) {
    co_return std::unexpected(error_set::internal_from_text<TransportError>("empty user token in exchange response"));
  }
  co_return user_token_from(response.user_token());
}

// Fails with NotSupported in every case; as a coroutine it delivers the error when awaited.
asio::awaitable<TransportResult<void>> YvoAuthProvider::refresh_authentication() {
  co_return std::unexpected(
      error_set::new_traced<TransportError>(error_set::NotSupported{std::string("refresh_authentication")}));
}

asio::awaitable<TransportResult<AuthScopedToken>> YvoAuthProvider::exchange_repository_token(std::string auth_url,
                                                                                            std::string user_token,
                                                                                            base::Id16 repository_id) {
  // A repository is one kind of resource: its id becomes a resource name and the general exchange
  // does the rest.
  co_return co_await exchange_user_token(std::move(auth_url), std::move(user_token),
                                         proto::repository_resource_name(repository_id));
}

asio::awaitable<TransportResult<AuthScopedToken>> YvoAuthProvider::exchange_user_token(std::string auth_url,
                                                                                      std::string user_token,
                                                                                      std::string resource) {
  marn_zub::ExchangeUserTokenForMultiresourceTokenRequest request;
  // The request can list several resources; this one names exactly one.
  request.add_resources(std::move(resource));
  // The pointer to user_token stays valid because the parameter lives in this coroutine's frame
  // during the call.
  VESK_CO_TRY(response, (co_await call_auth_service<marn_zub::ExchangeUserTokenForMultiresourceTokenRequest,
                                                    marn_zub::ExchangeUserTokenForMultiresourceTokenResponse>(
                            auth_url, trust_, method_path("ExchangeUserTokenForMultiresourceToken"),
                            std::move(request), &user_token)));
  if (!response.has_token()) {
    co_return std::unexpected(error_set::internal_from_text<TransportError>("empty token in exchange response"));
  }
  co_return scoped_token_from(response.token());
}

asio::awaitable<TransportResult<std::vector<UserInfo>>> YvoAuthProvider::get_user_info(
    std::string auth_url, std::string token, base::Id16 repository_id, std::vector<std::string> user_ids,
    std::string) {
  marn_zub::GetUserInfoRequest request;
  request.set_resource(proto::repository_resource_name(repository_id));
  for (auto& id : user_ids) request.add_user_ids(std::move(id));
  VESK_CO_TRY(response, (co_await call_auth_service<marn_zub::GetUserInfoRequest, marn_zub::GetUserInfoResponse>(
                            auth_url, trust_, method_path("GetUserInfo"), std::move(request), &token)));
  // The result follows the entries of the answer, and nothing matches them to the ids asked for,
  // so callers should look users up by id and not by position.
  std::vector<UserInfo> users;
  users.reserve(static_cast<size_t>(response.user_info_size()));
  for (const auto& info : response.user_info()) users.push_back(user_info_from(info));
  co_return users;
}

asio::awaitable<TransportResult<std::optional<UserInfo>>> YvoAuthProvider::get_user_id(std::string auth_url,
                                                                                      std::string token,
                                                                                      base::Id16 repository_id,
                                                                                      std::string user,
                                                                                      std::string) {
  marn_zub::GetUserIdRequest request;
  request.set_resource(proto::repository_resource_name(repository_id));
  request.set_provider_user_id(std::move(user));
  VESK_CO_TRY(response, (co_await call_auth_service<marn_zub::GetUserIdRequest, marn_zub::GetUserIdResponse>(
                            auth_url, trust_, method_path("GetUserId"), std::move(request), &token)));
  // An answer without user information is an empty optional, not an error.
  if (!response.has_user_info()) co_return std::optional<UserInfo>();
  co_return user_info_from(response.user_info());
}

}  // namespace vesk::transport::auth
