// Decoding of wire messages with the checks peers rely on: a known field that arrives with another
// wire type, a length past the end, a malformed key or varint, a string that is not UTF-8 and
// nesting deeper than `kNestingLimit` each fail the whole decode with a `DecodeError` naming the
// message and field where it happened and every enclosing one. Unknown fields of any wire type
// (groups included) are skipped and dropped. Repeated scalars are accepted packed and unpacked.
// Pure functions; thread-safe.
#pragma once

#include <expected>
#include <string_view>

#include "proto/decode_error.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace vesk::proto {

inline constexpr int kNestingLimit = 100;

// Replaces `message` with the one that `bytes` encode: fields merge in input order into the
// default message (later scalars replace earlier ones, singular messages merge, repeated fields
// append, a oneof keeps the last alternative met). On failure `message` is left at its default,
// so no partial message escapes.
std::expected<void, DecodeError> decode_message(std::string_view bytes,
                                                google::protobuf::Message& message);

}  // namespace vesk::proto
