// Responses of gRPC calls decoded with the checks of `decode_message`. A client names `Checked<M>`
// as the response type of its calls (`grpc::TemplatedGenericStub<Request, Checked<M>>` with the
// method's path) in place of `M`, and takes the call's outcome from `checked_status`: a response
// that failed the checks makes it INTERNAL with the decode error's text, and the message is left
// empty. gRPC itself keeps only "failed" from a decoder, and on a stream the read just fails as if
// the stream had ended: a client that sees a failed read with `decode_failure` set cancels the call
// (`ClientContext::TryCancel`, as the status never arrives while responses stay unread) and takes
// the outcome from `checked_status`.
// This header brings in the gRPC headers: include it only from the client sources that make calls.
#pragma once

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <string>
#include <utility>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace vesk::proto {

template <class M>
struct Checked {
  M message;
  // The decode error's text once a response of the call failed the checks; empty until then.
  std::string decode_failure;
};

// Decodes the whole of `buffer` into `message` and empties the buffer; INTERNAL with the decode
// error's text when the bytes fail the checks.
grpc::Status decode_byte_buffer(grpc::ByteBuffer& buffer, google::protobuf::Message& message);

// The call's outcome: INTERNAL with `decode_failure` when a response failed to decode (even when
// the server finished the call with OK), else the status the call finished with.
grpc::Status checked_status(grpc::Status status, const std::string& decode_failure);

template <class M>
grpc::Status checked_status(grpc::Status status, const Checked<M>& response) {
  return checked_status(std::move(status), response.decode_failure);
}

}  // namespace vesk::proto

namespace grpc {

template <class M>
class SerializationTraits<vesk::proto::Checked<M>, void> {
 public:
  static Status Serialize(const vesk::proto::Checked<M>& value, ByteBuffer* buffer,
                          bool* own_buffer) {
    return GenericSerialize<ProtoBufferWriter, M>(value.message, buffer, own_buffer);
  }

  static Status Deserialize(ByteBuffer* buffer, vesk::proto::Checked<M>* value) {
    Status status = vesk::proto::decode_byte_buffer(*buffer, value->message);
    if (!status.ok()) value->decode_failure = status.error_message();
    return status;
  }
};

}  // namespace grpc
