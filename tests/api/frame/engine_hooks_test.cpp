// The engine's hooks into the running call, as the frame installs them: engine events reach the
// call's callback (from the call's own tasks too) and nobody outside a call; the engine reads the
// call's id and flush switch.
#include "api/context/engine_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/context/execution_context.h"
#include "api/relay/relay_report.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "base/runtime/task_context.h"
#include "revision/content/call_settings.h"
#include "revision/content/commit_write_tracker.h"
#include "revision/filter/filter_event.h"
#include "storage/write/event_observer.h"

namespace vesk::api {
namespace {

// What the callback saw of the engine's events, copied while they were valid.
struct Seen {
  // Engine code runs under a call's context, and the events it raises are read back from Seen,
  // which is the callback's context pointer. call_context builds the call, and finish() closes its
  // relay. Finishing comes before the checks on Seen, because it waits for the events to be
  // delivered and adds the result and end events that the expected lists close with. The last test
  // goes the other way and reads what the engine sees of the call's record.
  std::mutex mutex;
  std::vector<uint32_t> types;
  std::vector<VeskUploadFinishedEventData> uploads;
  std::vector<std::pair<uint8_t, std::string>> filtered;

  static void callback(const VeskEvent* event, void* context) {
    auto* self = static_cast<Seen*>(context);
    std::lock_guard lock(self->mutex);
    self->types.push_back(event->type);
    if (event->type == VESK_EVENT_UPLOAD_FINISHED) {
      VeskUploadFinishedEventData data;
      // The type tells which struct the payload bytes hold; memcpy takes it out without relying on
      // the alignment of the byte array.
      std::memcpy(&data, event->data.bytes, sizeof data);
      self->uploads.push_back(data);
    } else if (event->type == VESK_EVENT_PATH_FILTERED) {
      VeskPathFilteredEventData data;
      std::memcpy(&data, event->data.bytes, sizeof data);
      // len + 1 takes in the byte after the path, so the stored string is one longer than the path
      // and the test can check the NUL.
      self->filtered.emplace_back(data.second_filter, std::string(data.path.ptr, data.path.len + 1));
    }
  }
};

// A null seen gives a relay without a callback. Otherwise the Seen has to outlive finish(), since
// the callback writes into it until the end event.
std::shared_ptr<ExecutionContext> call_context(std::string_view call_id, Seen* seen, uint8_t flush = 0,
                                               uint8_t local = 0, uint8_t remote = 0) {
  VeskCommonArgs record{};
  record.call_id = VeskStringView{call_id.data(), call_id.size()};
  // This is the flag the engine reads back as flush_file, as the last test shows.
  record.repository_task_flag = flush;
  record.local = local;
  record.remote = remote;
  auto relay = EventRelay::create(seen ? std::optional(CallbackBox{&Seen::callback, seen}) : std::nullopt);
  return ExecutionContext::create(OwnedCommonArgs::copy_of(record), std::move(relay));
}

void finish(ExecutionContext& context) { base::block_on(relay_finish(context.relay(), CallOutcome::success())); }

revision::FilterPair ignoring_objects() {
  revision::FilterPair pair;
  // An ASSERT would not compile here, because it returns without a value and this function returns
  // a FilterPair.
  EXPECT_TRUE(revision::add_filter_exclusion(pair.ignore, "*.o"));
  return pair;
}

TEST(EngineHooks, EngineEventsReachTheRunningCallsCallback) {
  Seen seen;
  const auto context = call_context("hooked-call", &seen);
  const auto pair = ignoring_objects();
  // The lambda may capture by reference: block_on holds the test's frame, and the lambda object
  // itself, until the coroutine is done.
  base::block_on(base::scope_task_context(base::TaskContext::of(context), [&]() -> asio::awaitable<void> {
    storage::TrackerHandle tracker = revision::new_commit_write_tracker(true);
    // The final true must come out as existed == 1 in the upload event.
    storage::fragment_stored(*tracker, storage::Fragment{0x30008, 7, 9}, true);
    auto child = base::spawn([&pair]() -> asio::awaitable<bool> {
      co_return revision::filter_pair_matches_reported(pair, revision::repo_path_from_str("Src/A.o"), false,
                                                       revision::kIgnoreFilterBit);
    }());
    // No context was named for the child, so its event arrives only if it takes over the parent's.
    // The join also fixes the order, with the filter event after the upload and before the result.
    // A child that failed counts as no match through value_or(false).
    const auto excluded = co_await child.join();
    EXPECT_TRUE(excluded.value_or(false));
  }()));
  finish(*context);

  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.types, (std::vector<uint32_t>{VESK_EVENT_UPLOAD_FINISHED, VESK_EVENT_PATH_FILTERED,
                                               VESK_EVENT_RESULT, VESK_EVENT_END}));
  ASSERT_EQ(seen.uploads.size(), 1u);
  // 0x30008 in little-endian order is 08 00 03 00; then come 7 in four bytes and 9 at the low end
  // of the remaining eight.
  const uint8_t header[16] = {0x08, 0x00, 0x03, 0x00, 7, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(seen.uploads[0].fragment, header, sizeof header), 0);
  EXPECT_EQ(seen.uploads[0].existed, 1);
  ASSERT_EQ(seen.filtered.size(), 1u);
  EXPECT_EQ(seen.filtered[0].first, 0) << "the ignore filter matched";
  // "Src/A.o" has 7 characters, so length 8 takes in the literal's NUL and matches the len + 1 of
  // the callback.
  EXPECT_EQ(seen.filtered[0].second, std::string("Src/A.o", 8)) << "the case-kept path and its NUL";
}

TEST(EngineHooks, EventsOutsideACallReachNobody) {
  Seen seen;
  const auto context = call_context("other-call", &seen);
  const auto pair = ignoring_objects();
  // The match still gives its answer without a call; only the report has nowhere to go.
  EXPECT_TRUE(revision::filter_pair_matches_reported(pair, revision::repo_path_from_str("a.o"), false,
                                                     revision::kIgnoreFilterBit));
  {
    // Here the thread does have a context, but a detached one that leads to no callback. The
    // braces end its effect before finish().
    base::TaskContextScope detached(base::TaskContext::of(ExecutionContext::detached()));
    storage::fragment_stored(*revision::new_commit_write_tracker(true), storage::Fragment{}, false);
  }
  // The call was open the whole time, so an event that strayed into it would stand before these
  // two closing ones.
  finish(*context);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.types, (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
}

TEST(EngineHooks, TheEngineReadsTheCallsIdAndSwitches) {
  const auto flushing = call_context("flushing-call", nullptr, 1, 1, 0);
  // The empty id makes the context generate one of 36 characters, against the 13 of
  // "flushing-call".
  const auto plain = call_context("", nullptr, 0, 0, 1);
  EXPECT_FALSE(revision::current_call_settings().has_value()) << "outside a call";
  struct Case {
    std::shared_ptr<ExecutionContext> context;
    bool flush;
    bool local_only;
    bool remote_only;
  };
  for (const Case& c : {Case{flushing, true, true, false}, Case{plain, false, false, true}}) {
    // The scope ends with each pass, so the second case does not run under the first one's
    // context.
    base::TaskContextScope scope(base::TaskContext::of(c.context));
    const auto settings = revision::current_call_settings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->call_id, c.context->call_id());
    EXPECT_EQ(settings->call_id.size(), c.context == plain ? 36u : 13u) << "a generated id is read too";
    EXPECT_EQ(settings->flush_file, c.flush);
    EXPECT_EQ(settings->local_only, c.local_only);
    EXPECT_EQ(settings->remote_only, c.remote_only);
  }
}

}  // namespace
}  // namespace vesk::api
