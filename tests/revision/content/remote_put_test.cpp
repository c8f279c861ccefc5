/*
 * Checks sending a locally stored fragment to the server in its raw form, header and payload as
 * the store holds them. SetUp writes the content locally only; each put then loads the raw
 * fragment again and sends it through a new session source. Failures queued on the fake server
 * show which errors are retried, which keep their kind and which are turned into Internal.
 */
#include <gtest/gtest.h>

#include "revision/content/immutable_write.h"
#include "revision/content/remote_session_source.h"
#include "revision/content/store_call_options.h"
#include "content_fixture.h"

namespace vesk::revision {
namespace {

using testing::random_bytes;
using testing::run;
using testing::shared;

std::string failure_text(const ImmutableFailure& error) {
  std::string out;
  error_set::write_display(out, error);
  return out;
}

class RemotePutTest : public testing::ContentTest {
 protected:
  // The default write options do not send to the remote, so the server's put counter is still zero
  // when a test begins.
  void SetUp() override {
    repo = repository(true);
    content = random_bytes(5000, 61);
    auto stored = run(write_immutable_content(store_write_options(repo), repo, shared(content), base::Id16{}));
    ASSERT_TRUE(stored);
    object = *stored;
  }

  ImmutableResult<void> put() {
    auto raw = run(load_raw_fragment(repo, object.address));
    EXPECT_TRUE(raw);
    return run(put_fragment_remote(make_remote_session_source(repo), object.address, raw->header, raw->payload));
  }

  RepositoryRef repo;
  std::vector<uint8_t> content;
  StoredObject object;
};

TEST_F(RemotePutTest, TheRawFragmentReachesTheServerAsStored) {
  auto raw = run(load_raw_fragment(repo, object.address));
  ASSERT_TRUE(raw);
  ASSERT_TRUE(put());
  auto held = server->fragment(object.address);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->header.size_payload, raw->header.size_payload);
  EXPECT_EQ(held->payload.size(), raw->payload.size());
}

TEST_F(RemotePutTest, SlowDownIsWaitedOut) {
  // The queued failures are used up one per attempt: three puts are told to slow down and the
  // fourth succeeds, which makes 4.
  server->put_failures = {error_set::ErrorKind::SlowDown, error_set::ErrorKind::SlowDown,
                          error_set::ErrorKind::SlowDown};
  ASSERT_TRUE(put());
  EXPECT_EQ(server->puts.load(), 4);
}

TEST_F(RemotePutTest, ALostConnectionKeepsItsKindAndOtherFailuresBecomeInternal) {
  server->put_failures = {error_set::ErrorKind::Disconnected};
  auto lost = put();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().inner.kind(), error_set::ErrorKind::Disconnected);

  // The kind becomes Internal, but the server's own reason has to survive in the text, since the
  // kind no longer tells it.
  server->put_failures = {error_set::ErrorKind::NotAuthorized};
  auto refused = put();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(failure_text(refused.error()),
            "Failed to store fragments, remote error: Not authorized to access repository");
}

TEST_F(RemotePutTest, AFragmentNotHeldLocallyCannotBeLoaded) {
  base::AddressWithId unknown;
  // No content was written under this address, so the load must end in AddressNotFound, with the
  // trace naming the step that failed.
  unknown.address.bytes.fill(9);
  auto raw = run(load_raw_fragment(repo, unknown));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().inner.kind(), error_set::ErrorKind::AddressNotFound);
  EXPECT_TRUE(testing::trace_has(raw.error(), "loading raw fragment from store"));
}

}  // namespace
}  // namespace vesk::revision
