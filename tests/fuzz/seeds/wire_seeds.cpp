// Seeds of the received-bytes targets: every filled message of the proto tests under its type's
// number, and QUIC response streams of successful and failed responses cut in several ways.
#include <algorithm>
#include <string>

#include "fuzz_input.h"
#include "proto/sample_messages.h"
#include "seed_corpus.h"
#include "transport/quic/command_header.h"
#include "wire_types.h"

namespace vesk::fuzz {
namespace {

TargetSeeds wire_message_seeds() {
  TargetSeeds target{"wire_message", {}, {.boundaries = {2, 3, 4, 18, 34}, .random_count = 3000, .field_width = 1}};
  const auto& types = wire_prototypes();
  for (const auto& sample : proto::testing::filled_messages()) {
    // Types are matched by descriptor address, which generated messages of one type share, so no
    // names are compared.
    const auto at = std::find_if(types.begin(), types.end(), [&](const google::protobuf::Message* type) {
      return type->GetDescriptor() == sample->GetDescriptor();
    });
    const std::string encoded = sample->SerializeAsString();
    // The number is the type's position in wire_prototypes, so the third type is written as 2.
    // Reordering that list changes what existing seeds mean. The encoded message is binary and may
    // contain zero bytes, which std::string carries along with its length.
    target.seeds.push_back(FuzzInputWriter().u16(uint16_t(at - types.begin())).text(encoded).done());
  }
  return target;
}

// The header records the payload's length, so both are built from the same span; an empty payload
// gives a header alone.
std::vector<uint8_t> response(uint32_t command_id, std::span<const uint8_t> payload, bool with_session = true) {
  const auto header = transport::quic::encode_request_header(1, uint32_t(payload.size()), command_id, 5, with_session);
  std::vector<uint8_t> bytes(header.data(), header.data() + header.size());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Turns an empty response into a failed one by overwriting three bytes of its finished header. The
// status goes in lowest byte first, and the top bit of byte 3 is set as well: status 3 gives 3, 0
// and 0x80. Just seven bits of byte 3 are left for the status, so it has to stay below 0x800000.
std::vector<uint8_t> error_response(uint32_t command_id, uint32_t status) {
  auto bytes = response(command_id, {});
  bytes[1] = uint8_t(status);
  bytes[2] = uint8_t(status >> 8);
  bytes[3] = uint8_t(0x80 | (status >> 16));
  return bytes;
}

TargetSeeds quic_response_seeds() {
  // A get response: fragment header and payload.
  std::vector<uint8_t> get(16, 0);
  // Both sizes in the fragment header are 5, to agree with the five content bytes appended below;
  // all three have to change together.
  get[4] = 5;
  get[8] = 5;
  const auto content = patterned_bytes(5, 1);
  get.insert(get.end(), content.begin(), content.end());
  // Four responses with the ids 1 to 4 stand back to back: the get, a failure, one with 32 payload
  // bytes and an empty one.
  std::vector<uint8_t> stream = response(1, get);
  for (const auto& more : {error_response(2, 3), response(3, std::vector<uint8_t>(32, 0x44)), response(4, {})}) {
    stream.insert(stream.end(), more.begin(), more.end());
  }
  TargetSeeds target{"quic_response", {}, {.boundaries = {4, 12, 24, 28}, .random_count = 2000}};
  // The second byte equals the number of 16-bit values placed before the stream, which is 0, 3, 2
  // and 1 in the four seeds, so adding or dropping a value means changing it too.
  target.seeds.push_back(FuzzInputWriter().byte(1).byte(0).bytes(stream).done());
  target.seeds.push_back(FuzzInputWriter().byte(1).byte(3).u16(5).u16(4).u16(1000).bytes(stream).done());
  target.seeds.push_back(FuzzInputWriter().byte(3).byte(2).u16(7).u16(13).bytes(stream).done());
  // These two responses have headers without a session, and their seed starts with 0, where the
  // three seeds with sessions start with an odd byte.
  std::vector<uint8_t> short_form = response(8, get, false);
  const auto second = response(9, content, false);
  short_form.insert(short_form.end(), second.begin(), second.end());
  target.seeds.push_back(FuzzInputWriter().byte(0).byte(1).u16(9).bytes(short_form).done());
  return target;
}

}  // namespace

std::vector<TargetSeeds> wire_seeds() { return {wire_message_seeds(), quic_response_seeds()}; }

}  // namespace vesk::fuzz
