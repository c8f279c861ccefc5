// A wire message as a server sends it, decoded with the checks peers rely on. The first two bytes
// choose the message type among the services' message types (`wire_prototypes`); the rest is the
// encoding. A decode that fails leaves the message empty; one that succeeds gives a message whose
// own encoding decodes again to the same message.
#include <google/protobuf/message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "proto/message_decoder.h"
#include "wire_types.h"

namespace {

using google::protobuf::Message;

// The encoding with map entries in key order, so that equal messages give equal bytes.
std::string deterministic_bytes(const Message& message) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const Message& prototype = *vesk::fuzz::wire_prototypes()[input.u16() % vesk::fuzz::wire_prototypes().size()];
  const auto bytes = input.rest();
  std::unique_ptr<Message> message(prototype.New());
  auto decoded = vesk::proto::decode_message(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), *message);
  if (!decoded) {
    VESK_FUZZ_CHECK(message->ByteSizeLong() == 0);
    return 0;
  }
  std::unique_ptr<Message> again(prototype.New());
  const std::string encoded = deterministic_bytes(*message);
  VESK_FUZZ_CHECK(vesk::proto::decode_message(encoded, *again).has_value());
  VESK_FUZZ_CHECK(deterministic_bytes(*again) == encoded);
  return 0;
}
