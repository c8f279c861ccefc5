// The call logging layer between every gRPC client and its channel: each call logs its request,
// then its response or transport failure with the milliseconds until the response head (or until the
// end of a call that got none), at detail level under
// "vesk_transport::grpc". Request texts are built only when detail records pass; the value of
// "authorization" never reaches a line. Safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/support/client_interceptor.h>

namespace vesk::transport::grpc {

// The interceptor factories a channel is created with.
std::vector<std::unique_ptr<::grpc::experimental::ClientInterceptorFactoryInterface>> call_logging_interceptors();

// The request line as logged: method path and headers, the authorization value hidden.
std::string request_log_text(const char* method, const std::multimap<std::string, std::string>& headers);

}  // namespace vesk::transport::grpc
