#include "revision/collect/content_stream.h"

#include <gtest/gtest.h>

#include "storage/write/write_content.h"
#include "store_objects.h"

namespace vesk::revision {
namespace {

using testing::StoreObjects;

struct Streamed {
  Result<void, error_set::ImmutableError> result;
  std::vector<uint8_t> bytes;
};

Streamed stream(std::shared_ptr<StoreObjects> repository, base::AddressWithId address, bool reader_gone) {
  return base::block_on([](std::shared_ptr<StoreObjects> repository, base::AddressWithId address,
                           bool reader_gone) -> asio::awaitable<Streamed> {
    auto [sender, receiver] = base::bounded_channel<storage::SharedBytes>(2);
    if (reader_gone) {
      auto gone = std::move(receiver);
    }
    auto streamed = co_await stream_immutable_content(storage::StoreOptions{}, repository, std::move(sender), address);
    Streamed out{std::move(streamed), {}};
    if (reader_gone) co_return out;
    while (auto buffer = co_await receiver.receive()) out.bytes.insert(out.bytes.end(), buffer->span().begin(), buffer->span().end());
    co_return out;
  }(std::move(repository), address, reader_gone));
}

TEST(ContentStream, APlainObjectArrivesWhole) {
  auto repository = std::make_shared<StoreObjects>();
  const auto leaf = repository->put_leaf(6);
  Streamed streamed = stream(repository, leaf, false);
  ASSERT_TRUE(streamed.result);
  EXPECT_EQ(streamed.bytes, std::vector<uint8_t>(100, 6));
}

TEST(ContentStream, AFragmentListArrivesInContentOrder) {
  auto repository = std::make_shared<StoreObjects>();
  std::vector<uint8_t> content(3 * storage::FRAGMENT_SIZE_THRESHOLD);
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t((i * 2654435761u) >> 13);
  auto written = base::block_on(storage::write_content({}, repository->immutable_store(),
                                                       storage::SharedBytes::copy_of(content),
                                                       repository->repository_id().bytes, {}, nullptr, nullptr));
  ASSERT_TRUE(written);
  Streamed streamed = stream(repository, written->address, false);
  ASSERT_TRUE(streamed.result);
  EXPECT_EQ(streamed.bytes, content);
}

TEST(ContentStream, AReaderThatIsGoneFailsTheRead) {
  auto repository = std::make_shared<StoreObjects>();
  Streamed streamed = stream(repository, repository->put_leaf(6), true);
  ASSERT_FALSE(streamed.result);
  EXPECT_EQ(error_set::traced_to_string(streamed.result.error()), "reading immutable data: stream send failed");
}

TEST(ContentStream, AMissingObjectIsAReadFailure) {
  auto repository = std::make_shared<StoreObjects>();
  base::AddressWithId missing;
  missing.address.bytes.fill(3);
  Streamed streamed = stream(repository, missing, false);
  ASSERT_FALSE(streamed.result);
  const auto& frames = streamed.result.error().trace.locations;
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().context.view(), "reading immutable data");
}

}  // namespace
}  // namespace vesk::revision
