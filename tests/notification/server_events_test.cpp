/*
 * Builds protobuf events by hand and checks the fixed-layout records that caller_event_of and
 * loop_event make from them, with no server or thread involved. A conversion test checks the type
 * number first and only then casts the payload bytes to the struct that belongs to that number.
 * Ids are compared as raw bytes of fixed length, while texts go through text_of, which also checks
 * that they are non-null and zero-terminated. Events that have no record must convert to an empty
 * result.
 */
#include "notification/server_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vesk/notification/notification.pb.h"

namespace vesk::notification {
namespace {

// Consecutive bytes make a shifted or cut copy visible: filled(16, 'a') runs from 'a' to 'p'.
std::string filled(size_t size, char seed) {
  std::string out;
  for (size_t i = 0; i < size; ++i) out += static_cast<char>(seed + i);
  return out;
}

template <class Data>
const Data& data_of(const CallerEvent& event) {
  // The reference points into the event's own bytes, so the event must outlive it, and Data must
  // be the struct that matches the event's type.
  return *reinterpret_cast<const Data*>(event.event.data.bytes);
}

std::string text_of(const VeskCString& text) {
  EXPECT_NE(text.ptr, nullptr);
  // The terminator sits just past the counted length, so an empty text still needs a valid pointer
  // to one zero byte.
  EXPECT_EQ(text.ptr[text.len], '\0');
  return std::string(text.ptr, text.len);
}

TEST(ServerEvents, BranchEventsCarryTheBranchIdZeroWhenShort) {
  struct Case {
    bool created;
    std::string branch;
    std::string expected;
  };
  // An id that is too long is cut to its first 16 bytes: 20 bytes from 'b' give 'b' to 'q'. One
  // that is too short is not padded but replaced as a whole, so 15 bytes give 16 zeros.
  const Case cases[] = {
      {true, filled(16, 'a'), filled(16, 'a')},
      {false, filled(20, 'b'), filled(16, 'b')},
      {true, filled(15, 'c'), std::string(16, '\0')},
      {false, "", std::string(16, '\0')},
  };
  for (const Case& c : cases) {
    Event event;
    if (c.created) {
      event.mutable_branch_created()->set_branch(c.branch);
    } else {
      event.mutable_branch_deleted()->set_branch(c.branch);
    }
    auto converted = caller_event_of(event);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->event.type, c.created ? 181u : 182u);
    const auto& data = data_of<BranchEventData>(*converted);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.branch), 16), c.expected);
  }
}

TEST(ServerEvents, BranchPushedCarriesRevisionNumberBranchAndUser) {
  Event event;
  auto* pushed = event.mutable_branch_pushed();
  pushed->set_revision(filled(32, 'r'));
  pushed->set_revision_number(77);
  pushed->set_branch(filled(16, 'x'));
  pushed->set_user_id("alice");
  auto converted = caller_event_of(event);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->event.type, 183u);
  const auto& data = data_of<BranchPushedEventData>(*converted);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.revision), 32), filled(32, 'r'));
  EXPECT_EQ(data.revision_number, 77u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.branch), 16), filled(16, 'x'));
  EXPECT_EQ(text_of(data.user_id), "alice");
}

TEST(ServerEvents, ResourceEventsListEveryDescriptionAndTheFirstBranch) {
  Event locked;
  locked.mutable_resource_locked()->set_user_id("bob");
  auto* first = locked.mutable_resource_locked()->add_resources();
  first->set_branch(filled(16, 'f'));
  first->set_description("a.txt");
  auto* second = locked.mutable_resource_locked()->add_resources();
  // The second resource has no description but still takes its place in the list as an empty text.
  // Its branch must not appear, as the record has room for one branch and takes the first.
  second->set_branch(filled(16, 's'));
  auto converted = caller_event_of(locked);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->event.type, 184u);
  const auto& data = data_of<ResourceEventData>(*converted);
  EXPECT_EQ(text_of(data.user_id), "bob");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.branch), 16), filled(16, 'f'));
  ASSERT_EQ(data.resources.len, 2u);
  EXPECT_EQ(text_of(data.resources.data[0]), "a.txt");
  EXPECT_EQ(text_of(data.resources.data[1]), "");

  Event unlocked;
  unlocked.mutable_resource_unlocked()->set_user_id("carol");
  auto empty = caller_event_of(unlocked);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->event.type, 185u);
  const auto& none = data_of<ResourceEventData>(*empty);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(none.branch), 16), std::string(16, '\0'));
  EXPECT_EQ(none.resources.len, 0u);
  // Lists handed to the caller never have a null data pointer.
  EXPECT_NE(none.resources.data, nullptr);
}

TEST(ServerEvents, ExtensionObliterateAndKindlessEventsGiveNoRecord) {
  Event other;
  other.mutable_other()->set_type("custom");
  Event obliterate;
  obliterate.mutable_obliterate()->set_repository(filled(16, 'o'));
  Event kindless;
  // Only the id is set and no kind of event is chosen, so there is nothing to convert.
  kindless.set_id("e1");
  for (const Event* event : {&other, &obliterate, &kindless}) EXPECT_FALSE(caller_event_of(*event));
}

TEST(ServerEvents, LoopEventsCarryTheRepositoryId) {
  base::Id16 repository;
  // The bytes are 0, 7, 14 and so on up to 105. The leading zero would expose a copy that treats
  // the id as text.
  for (size_t i = 0; i < 16; ++i) repository.bytes[i] = static_cast<uint8_t>(i * 7);
  for (const uint32_t type : {186u, 187u}) {
    const auto event = loop_event(type, repository);
    EXPECT_EQ(event.event.type, type);
    EXPECT_EQ(std::memcmp(event.event.data.bytes, repository.bytes.data(), 16), 0);
  }
}

}  // namespace
}  // namespace vesk::notification
