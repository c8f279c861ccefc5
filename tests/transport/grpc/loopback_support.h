// What the loopback gRPC servers of the client tests share: the record of one call as a server saw
// it, and an identity walk that always answers the same tokens, for clients connected to them.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "transport/grpc/auth_token_holder.h"

namespace vesk::transport::grpc::testing {

// An identity walk that always gives the same tokens, counting its runs.
class FixedAuthorizer final : public IdentityAuthorizer {
 public:
  explicit FixedAuthorizer(AuthorizedTokens tokens) : tokens_(std::move(tokens)) {}
  asio::awaitable<AuthorizedTokens> select_authorized_identity(const std::string&, const std::string&,
                                                               const std::string&, const RepositoryId&) override {
    ++walks;
    co_return tokens_;
  }
  std::atomic<int> walks{0};

 private:
  AuthorizedTokens tokens_;
};

// One call as the server received it.
struct ReceivedCall {
  std::string method;   // the method's name or path, as the server records it
  std::string request;  // the request message, serialised
  std::multimap<std::string, std::string> headers;

  template <class M>
  M parsed() const {
    M message;
    message.ParseFromString(request);
    return message;
  }
  std::optional<std::string> header(const std::string& key) const {
    auto found = headers.find(key);
    return found == headers.end() ? std::nullopt : std::optional(found->second);
  }
};

}  // namespace vesk::transport::grpc::testing
