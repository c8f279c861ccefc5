/*
 * Checks the wire bytes against the message's descriptor before protobuf parses them.
 * `check_message` reads key by key, hands known fields to `check_field` and unknown ones to
 * `skip_value`, and is called again for each submessage. A failure returns through the same calls,
 * and each `check_message` on the way adds its own location, which orders the path from innermost
 * to outermost. Bytes that fail the checks don't reach `ParseFromArray`.
 */
#include "proto/message_decoder.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "base/utf8.h"

namespace vesk::proto {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

using Checked = std::expected<void, DecodeError>;

std::unexpected<DecodeError> failure(std::string cause) {
  return std::unexpected(DecodeError(std::move(cause)));
}

std::string_view wire_type_name(uint32_t wire_type) {
  switch (wire_type) {
    case kVarint: return "varint";
    case kFixed64: return "64-bit";
    case kLengthDelimited: return "length-delimited";
    case kStartGroup: return "start group";
    case kEndGroup: return "end group";
    case kFixed32: return "32-bit";
  }
  return "unknown";
}

// A cursor over the bytes of one message; it never reads past its end.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool done() const { return next_ == end_; }

  // At most ten bytes, and a value that fits in 64 bits.
  std::optional<uint64_t> varint() {
    uint64_t value = 0;
    for (int i = 0; i < 10 && next_ != end_; ++i) {
      const auto byte = static_cast<uint8_t>(*next_++);
      // The tenth byte is shifted by 63, so just its lowest bit fits; a larger byte would overflow
      // or ask for an eleventh.
      if (i == 9 && byte > 1) return std::nullopt;
      // Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
      value |= uint64_t{byte & 0x7Fu} << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    // Reached when the input ends before the value does.
    return std::nullopt;
  }

  bool skip(size_t count) {
    // Compares with the bytes left before advancing, so `next_` does not pass `end_`.
    if (static_cast<size_t>(end_ - next_) < count) return false;
    next_ += count;
    return true;
  }

  Checked delimited(std::string_view& out) {
    const auto length = varint();
    if (!length) return failure("invalid varint");
    // Compared in 64 bits before the length is used, so a huge length can neither wrap nor move
    // the cursor.
    if (*length > static_cast<uint64_t>(end_ - next_)) return failure("buffer underflow");
    out = std::string_view(next_, *length);
    next_ += *length;
    return {};
  }

 private:
  const char* next_;
  const char* end_;
};

struct Key {
  uint32_t wire_type;
  uint32_t number;
};

std::expected<Key, DecodeError> read_key(WireReader& in) {
  const auto key = in.varint();
  if (!key) return failure("invalid varint");
  // With the key held to 32 bits, the field number has at most 29 and converts to `int` without
  // loss in `check_message`.
  if (*key > UINT32_MAX) return failure("invalid key value: " + std::to_string(*key));
  // The low three bits are the wire type and the rest the number: 0x12 is wire type 2, field 2.
  const auto wire_type = static_cast<uint32_t>(*key & 7);
  if (wire_type > kFixed32) return failure("invalid wire type value: " + std::to_string(wire_type));
  const auto number = static_cast<uint32_t>(*key >> 3);
  if (number == 0) return failure("invalid field number: 0");
  return Key{wire_type, number};
}

// Declared ahead because `skip_group` and `skip_value` call each other.
Checked skip_value(WireReader& in, uint32_t wire_type, uint32_t number, int depth);

// Skips up to the end-group key of `number`, nested groups included.
Checked skip_group(WireReader& in, uint32_t number, int depth) {
  // Groups draw on the same nesting budget as the messages around them, which bounds the recursion
  // on hostile or broken input.
  if (depth == 0) return failure("recursion limit reached");
  while (!in.done()) {
    auto key = read_key(in);
    if (!key) return std::unexpected(std::move(key.error()));
    if (key->wire_type == kEndGroup) {
      // An end key must match the innermost open group: 0x0B opens field 1 and 0x0C closes it,
      // while 0x14, the end of field 2, fails there.
      if (key->number == number) return {};
      return failure("unexpected end group tag");
    }
    if (auto skipped = skip_value(in, key->wire_type, key->number, depth - 1); !skipped) {
      return skipped;
    }
  }
  return failure("unterminated group");
}

Checked skip_value(WireReader& in, uint32_t wire_type, uint32_t number, int depth) {
  std::string_view bytes;
  switch (wire_type) {
    case kVarint:
      if (!in.varint()) return failure("invalid varint");
      return {};
    case kFixed64:
      if (!in.skip(8)) return failure("buffer underflow");
      return {};
    case kFixed32:
      if (!in.skip(4)) return failure("buffer underflow");
      return {};
    case kLengthDelimited:
      return in.delimited(bytes);
    case kStartGroup:
      return skip_group(in, number, depth);
    // An end-group key with no open group; `read_key` has already refused wire types above 5.
    default:
      return failure("unexpected end group tag");
  }
}

uint32_t expected_wire_type(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return kFixed64;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return kFixed32;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return kLengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return kStartGroup;
    // Integers of the varint kinds, booleans and enums.
    default:
      return kVarint;
  }
}

// One length-delimited run of scalars of `wire_type` (varint, 32-bit or 64-bit: never a group, so
// no field number or nesting budget is needed to skip them).
Checked check_packed(WireReader& in, uint32_t wire_type) {
  std::string_view run;
  if (auto read = in.delimited(run); !read) return read;
  // A reader limited to the run keeps an element from reaching into the next field: a 6-byte run
  // of 32-bit values passes the first 4 bytes and fails on the other 2. An empty run passes.
  WireReader elements(run);
  while (!elements.done()) {
    if (auto skipped = skip_value(elements, wire_type, 0, 0); !skipped) return skipped;
  }
  return {};
}

Checked check_message(const Descriptor& type, WireReader in, int depth);

Checked check_field(const FieldDescriptor& field, uint32_t wire_type, WireReader& in, int depth) {
  const uint32_t expected = expected_wire_type(field);
  // Must precede the comparison below, which would refuse a packed run of varints. `is_packable`
  // holds for repeated scalars whether or not they are declared packed.
  if (wire_type == kLengthDelimited && field.is_packable()) return check_packed(in, expected);
  if (wire_type != expected) {
    return failure("invalid wire type: " + std::string(wire_type_name(wire_type)) + " (expected " +
                   std::string(wire_type_name(expected)) + ")");
  }
  if (wire_type != kLengthDelimited) return skip_value(in, wire_type, field.number(), depth);
  std::string_view bytes;
  if (auto read = in.delimited(bytes); !read) return read;
  // Fields of type `bytes` skip this test and may hold arbitrary data.
  if (field.type() == FieldDescriptor::TYPE_STRING && !base::is_valid_utf8(bytes)) {
    return failure("invalid string value: data is not UTF-8 encoded");
  }
  if (field.type() == FieldDescriptor::TYPE_MESSAGE) {
    // The top message starts with 100, so submessages nested 100 deep pass and the next level
    // fails.
    if (depth == 0) return failure("recursion limit reached");
    return check_message(*field.message_type(), WireReader(bytes), depth - 1);
  }
  return {};
}

// A field of a oneof is reported under the oneof's name.
std::string_view location_name(const FieldDescriptor& field) {
  // The "real" form leaves out the synthetic oneof of a proto3 `optional` field, which is
  // therefore reported under its own name.
  const auto* oneof = field.real_containing_oneof();
  return oneof ? oneof->name() : field.name();
}

Checked check_message(const Descriptor& type, WireReader in, int depth) {
  while (!in.done()) {
    auto key = read_key(in);
    if (!key) {
      key.error().push_location(type.name(), "");
      return std::unexpected(std::move(key.error()));
    }
    const FieldDescriptor* field = type.FindFieldByNumber(static_cast<int>(key->number));
    auto checked = field ? check_field(*field, key->wire_type, in, depth)
                         : skip_value(in, key->wire_type, key->number, depth);
    if (!checked) {
      // Comes after the nested check has added its locations; an unknown field has no name to
      // give.
      checked.error().push_location(type.name(), field ? location_name(*field) : "");
      return checked;
    }
  }
  return {};
}

}  // namespace

std::expected<void, DecodeError> decode_message(std::string_view bytes,
                                                google::protobuf::Message& message) {
  // Cleared before the checks, so that their early returns leave the default message.
  message.Clear();
  const Descriptor& type = *message.GetDescriptor();
  // `ParseFromArray` takes its size as an `int`.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    DecodeError error("message too large");
    error.push_location(type.name(), "");
    return std::unexpected(std::move(error));
  }
  if (auto checked = check_message(type, WireReader(bytes), kNestingLimit); !checked) return checked;
  // Parsing can still fail, for example on a missing required field, and may leave a partly filled
  // message, hence the second `Clear`.
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    message.Clear();
    DecodeError error("malformed message");
    error.push_location(type.name(), "");
    return std::unexpected(std::move(error));
  }
  message.DiscardUnknownFields();
  return {};
}

}  // namespace vesk::proto
