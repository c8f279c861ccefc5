// The long-lived bidirectional streams of the gRPC storage client: one stream per kind (Get,
// GetMetadata, Put, Copy) and session carries every request of that kind. A caller sends one
// request with a one-shot reply slot into the stream's bounded request channel and waits on the
// slot. While a request for an address is on the wire, further requests for that address join it
// and share its answer. A status that names an address in its details fails the callers of that
// address; a stream that ends for any other reason closes every waiting slot without a value, and
// once its task has ended later sends fail. Senders are safe from any task.
#pragma once

#include <cstddef>
#include <memory>

#include "base/runtime/channel.h"
#include "base/runtime/oneshot.h"
#include "storage/fragment/address.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/request_metadata.h"
#include "vesk/storage/v1/storage.pb.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace vesk::transport::grpc {

// Requests a stream's channel holds before senders wait for room.
inline constexpr size_t kStreamChannelCapacity = 32768;

// One request of a stream and the slot its answer goes to, exactly once unless the stream ends.
template <class Data, class Reply>
struct StorageStreamRequest {
  Data data;
  base::OneshotSender<Reply> reply;
};

// Get and GetMetadata answer with the whole response, one shared copy for every caller of the
// address; Put with its response; Copy with success alone.
using FetchStreamReply = storage::TransportResult<std::shared_ptr<const storage::v1::GetResponse>>;
using PutStreamReply = storage::TransportResult<std::shared_ptr<const storage::v1::PutResponse>>;
using CopyStreamReply = storage::TransportResult<void>;

using FetchStreamRequest = StorageStreamRequest<storage::AddressWithId, FetchStreamReply>;
using PutStreamRequest = StorageStreamRequest<storage::v1::PutRequest, PutStreamReply>;
using CopyStreamRequest = StorageStreamRequest<storage::v1::CopyRequest, CopyStreamReply>;

using FetchStreamSender = base::Sender<FetchStreamRequest>;
using PutStreamSender = base::Sender<PutStreamRequest>;
using CopyStreamSender = base::Sender<CopyStreamRequest>;

// Each opens the stream's call on `channel` with the session's request metadata (fixed for the life
// of the stream) on a detached task carrying the caller's context, and gives the sending end of its
// request channel. Opening does not fail: a call that cannot start ends the stream.
FetchStreamSender open_get_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values);
FetchStreamSender open_get_metadata_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values);
PutStreamSender open_put_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values);
CopyStreamSender open_copy_stream(std::shared_ptr<::grpc::Channel> channel, RequestMetadata values);

// The key of a wire address: the first 32 bytes of `hash` and the first 16 of `context`, all zero
// where a field is shorter.
storage::AddressWithId address_key(const vesk::common::v1::Address& address);

}  // namespace vesk::transport::grpc
