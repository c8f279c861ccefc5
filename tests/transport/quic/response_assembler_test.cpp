#include "transport/quic/response_assembler.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::transport::quic {
namespace {

using storage::SharedBytes;

std::vector<uint8_t> response(uint32_t command_id, std::vector<uint8_t> payload) {
  const auto header = encode_request_header(1, static_cast<uint32_t>(payload.size()), command_id, 5, true);
  std::vector<uint8_t> bytes(header.data(), header.data() + header.size());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::vector<uint8_t> error_response(uint32_t command_id, uint32_t status) {
  auto bytes = response(command_id, {});
  bytes[1] = static_cast<uint8_t>(status);
  bytes[2] = static_cast<uint8_t>(status >> 8);
  bytes[3] = static_cast<uint8_t>(0x80 | (status >> 16));
  return bytes;
}

std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Records what the assembler delivers; the ids in `pending` are the commands waiting.
struct Receiver {
  std::set<uint32_t> pending;
  std::vector<std::pair<uint32_t, CommandResult<SharedBytes>>> delivered;

  ResponseAssembler assembler(uint64_t max = kMaxMessageSize) {
    return ResponseAssembler(max, kSessionHeaderBytes, [this](const CommandHeader& header, CommandResult<SharedBytes> value) {
      if (pending.erase(header.command_id) == 0) return false;
      delivered.emplace_back(header.command_id, std::move(value));
      return true;
    });
  }
  std::vector<uint8_t> payload(size_t i) const {
    const auto& value = delivered.at(i).second;
    return value ? std::vector<uint8_t>(value->data(), value->data() + value->size()) : std::vector<uint8_t>{};
  }
};

SharedBytes shared(const std::vector<uint8_t>& bytes, size_t from = 0, size_t length = SIZE_MAX) {
  length = std::min(length, bytes.size() - from);
  return SharedBytes::copy_of(std::span<const uint8_t>(bytes.data() + from, length));
}

TEST(ResponseAssembler, TwoResponsesInOneChunkAreDeliveredAsSlices) {
  Receiver receiver{{1, 2}, {}};
  auto assembler = receiver.assembler();
  const auto chunk = shared(concat({response(2, {9, 8}), response(1, {7})}));
  ASSERT_TRUE(assembler.feed(0, chunk));
  ASSERT_EQ(receiver.delivered.size(), 2u);
  EXPECT_EQ(receiver.delivered[0].first, 2u);
  EXPECT_EQ(receiver.payload(0), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(receiver.payload(1), (std::vector<uint8_t>{7}));
  EXPECT_TRUE(receiver.delivered[1].second->shares_owner_with(chunk));
}

TEST(ResponseAssembler, SplitHeaderAndLargestPayloadSpanningManyChunks) {
  Receiver receiver{{3, 4}, {}};
  auto assembler = receiver.assembler();
  std::vector<uint8_t> big(kMaxMessageSize);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const auto stream = concat({response(3, big), response(4, {1, 2, 3})});
  uint64_t offset = 0;
  for (size_t step : {5u, 4u, 1000u}) {
    ASSERT_TRUE(assembler.feed(offset, shared(stream, offset, step)));
    offset += step;
  }
  while (offset < stream.size()) {
    ASSERT_TRUE(assembler.feed(offset, shared(stream, offset, 1350)));
    offset += std::min<size_t>(1350, stream.size() - offset);
  }
  ASSERT_EQ(receiver.delivered.size(), 2u);
  EXPECT_EQ(receiver.payload(0), big);
  EXPECT_EQ(receiver.payload(1), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ResponseAssembler, ChunkAheadOfItsOffsetWaitsForTheGap) {
  Receiver receiver{{1, 2}, {}};
  auto assembler = receiver.assembler();
  const auto stream = concat({response(1, {1, 1, 1}), response(2, {2, 2})});
  ASSERT_TRUE(assembler.feed(10, shared(stream, 10)));
  EXPECT_TRUE(receiver.delivered.empty());
  EXPECT_EQ(assembler.stashed_chunks(), 1u);
  ASSERT_TRUE(assembler.feed(0, shared(stream, 0, 10)));
  ASSERT_EQ(receiver.delivered.size(), 2u);
  EXPECT_EQ(receiver.payload(0), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(receiver.payload(1), (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(assembler.expected_offset(), stream.size());
}

TEST(ResponseAssembler, ErrorStatusesAndEmptyPayloadsAreDeliveredAndReadingGoesOn) {
  Receiver receiver{{1, 2, 3, 4}, {}};
  auto assembler = receiver.assembler();
  ASSERT_TRUE(assembler.feed(0, shared(concat({error_response(1, 4), error_response(2, 100), error_response(3, 7),
                                               response(4, {})}))));
  ASSERT_EQ(receiver.delivered.size(), 4u);
  EXPECT_EQ(receiver.delivered[0].second.error().kind(), CommandError::Kind::NotFound);
  EXPECT_EQ(receiver.delivered[1].second.error().kind(), CommandError::Kind::SlowDown);
  EXPECT_EQ(receiver.delivered[2].second.error(), CommandError::server_error(7));
  ASSERT_TRUE(receiver.delivered[3].second);
  EXPECT_TRUE(receiver.delivered[3].second->empty());
}

TEST(ResponseAssembler, ProtocolViolationsEndTheStream) {
  {
    Receiver receiver{{1}, {}};
    auto assembler = receiver.assembler();
    auto ended = assembler.feed(0, shared(response(0, {1})));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind(), CommandError::Kind::InvalidResponse);
    EXPECT_EQ(ended.error().header().command_id, 0u);
  }
  {
    Receiver receiver{{1}, {}};
    auto assembler = receiver.assembler(16);
    auto ended = assembler.feed(0, shared(response(1, std::vector<uint8_t>(17))));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind(), CommandError::Kind::InvalidResponse);
  }
  {
    Receiver receiver{{1}, {}};
    auto assembler = receiver.assembler();
    auto ended = assembler.feed(0, shared(concat({response(1, {1}), response(1, {2})})));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind(), CommandError::Kind::UnexpectedCommand);
    EXPECT_EQ(receiver.delivered.size(), 1u);
  }
}

}  // namespace
}  // namespace vesk::transport::quic
