/*
 * Flattens a gRPC response buffer into contiguous bytes, decodes them with `decode_message` and
 * reports a failure as INTERNAL; `checked_status` later lets that failure override the call's own
 * status.
 */
#include "proto/checked_response.h"

#include <google/protobuf/message.h>

#include <string>
#include <string_view>
#include <vector>

#include "proto/message_decoder.h"

namespace vesk::proto {
namespace {

std::string_view slice_bytes(const grpc::Slice& slice) {
  return {reinterpret_cast<const char*>(slice.begin()), slice.size()};
}

}  // namespace

grpc::Status decode_byte_buffer(grpc::ByteBuffer& buffer, google::protobuf::Message& message) {
  std::vector<grpc::Slice> slices;
  const grpc::Status dumped = buffer.Dump(&slices);
  // The slices hold their own references to the bytes, so the buffer can be emptied here, before
  // the failure return.
  buffer.Clear();
  if (!dumped.ok()) return {grpc::StatusCode::INTERNAL, "response without a message buffer"};
  std::string joined;
  std::string_view bytes;
  // A lone slice is read in place without copying; no slices at all give empty bytes.
  if (slices.size() == 1) {
    bytes = slice_bytes(slices.front());
  } else {
    for (const grpc::Slice& slice : slices) joined += slice_bytes(slice);
    bytes = joined;
  }
  auto decoded = decode_message(bytes, message);
  if (!decoded) return {grpc::StatusCode::INTERNAL, error_set::display_string(decoded.error())};
  return grpc::Status::OK;
}

grpc::Status checked_status(grpc::Status status, const std::string& decode_failure) {
  if (decode_failure.empty()) return status;
  return {grpc::StatusCode::INTERNAL, decode_failure};
}

}  // namespace vesk::proto
