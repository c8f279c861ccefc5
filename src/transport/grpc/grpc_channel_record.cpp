// The channel record's own state: the transport channel it holds and its repositories'
// authorizations. Kept apart from the code that builds channels, which speaks gRPC, so that the
// reconnection and authorization paths need no part of it.
#include "transport/grpc/grpc_channel.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vesk::transport::grpc {

GrpcChannel::GrpcChannel(EndpointUrl url, std::weak_ptr<ChannelOwner> connection,
                         std::shared_ptr<::grpc::Channel> channel)
    : url(std::move(url)), connection(std::move(connection)), channel_(std::move(channel)) {}

std::shared_ptr<::grpc::Channel> GrpcChannel::current_channel() const {
  std::shared_lock guard(channel_lock_);
  return channel_;
}

void GrpcChannel::replace_channel(std::shared_ptr<::grpc::Channel> channel) {
  std::unique_lock guard(channel_lock_);
  channel_.swap(channel);
}

std::shared_ptr<AuthTokenHolder> GrpcChannel::find_authorization(const std::string& key) const {
  std::lock_guard guard(authorizations_lock_);
  const auto found = authorizations_.find(key);
  return found == authorizations_.end() ? nullptr : found->second;
}

std::shared_ptr<AuthTokenHolder> GrpcChannel::insert_authorization(const std::string& key,
                                                                   std::shared_ptr<AuthTokenHolder> holder) {
  std::lock_guard guard(authorizations_lock_);
  return authorizations_.try_emplace(key, std::move(holder)).first->second;
}

}  // namespace vesk::transport::grpc
