// A branch operation run as one call of a host: the call's execution context with a callback that
// copies every event with the texts it carried (valid only during the callback), the operation run
// on the runtime inside that context, and the final result delivered as the frame delivers it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/branch/branch_info_event.h"
#include "api/context/execution_context.h"
#include "api/relay/relay_report.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "base/runtime/task_context.h"
#include "vesk/vesk.h"
#include "support/event_payload.h"

namespace vesk::api::testing::branch_host {

// The length decides how much is copied, so the text needs no terminating zero. A null pointer
// gives an empty string and is never read.
inline std::string copy_text(const VeskCString& text) {
  return text.ptr == nullptr ? std::string() : std::string(text.ptr, text.len);
}

// One flat record for all event types: `decode` fills the fields its type has and the others keep
// their zero or empty defaults. A zero can thus mean "not carried" as well as "carried as zero",
// so check `type` first.
struct SeenEvent {
  uint32_t type = 0;
  std::vector<std::string> texts;  // in record order
  int32_t code = 0;                // error reports and the result
  uint32_t source = 0;             // list events
  uint64_t count = 0;              // list end, diff counts
  // `flag` holds the branch flag of an info event or the automerged mark of a diff change.
  uint8_t current = 0, archived = 0, flag = 0;
  std::vector<uint8_t> id;
  // `latest` comes from a list entry or is the local latest of an info event; the other two are
  // filled by info events only.
  std::vector<uint8_t> latest, remote_latest, parent;
  uint64_t created = 0;
  std::vector<VeskBranchStackEntry> stack;
  // Runs parallel to `texts` for diff events: `actions[i]` belongs to the path in `texts[i]`.
  std::vector<uint32_t> actions;
};

// The relay keeps the address of this object as callback context, so the object has to stay where
// it was built; its mutex member already rules out copying and moving.
class BranchCall {
 public:
  explicit BranchCall(VeskCommonArgs common = {}) {
    context_ = ExecutionContext::create(OwnedCommonArgs::copy_of(common),
                                        EventRelay::create(box_event_callback(this, &BranchCall::callback)));
  }

  // Runs `operation` inside the call and delivers its result; returns the result code. The call
  // layer's outcome is named in full: a test unit may hold another `CallOutcome` of the tests.
  int32_t run(asio::awaitable<::vesk::api::CallOutcome> operation) {
    // Blocks the calling thread until the spawned task has been joined. The outcome has two
    // layers: the outer one says whether the task could be joined, the inner one is what the
    // operation returned.
    auto outcome = base::block_on(
        base::spawn_with_context(base::TaskContext::of(context_), std::move(operation)).join());
    EXPECT_TRUE(outcome.has_value());
    // EXPECT_TRUE lets the test go on, so this return keeps the empty outcome from being
    // dereferenced. No result is delivered then, and `result_text` answers "<no result>".
    if (!outcome) return -2;
    return base::block_on(relay_finish(context_->relay(), std::move(*outcome)));
  }

  // The events other than log records, result and end.
  std::vector<SeenEvent> data_events() {
    std::lock_guard lock(mutex_);
    std::vector<SeenEvent> out;
    for (const SeenEvent& seen : events_) {
      // Error reports are not filtered out, so a test expecting no data events also notices an
      // error event.
      if (seen.type != VESK_EVENT_RESULT && seen.type != VESK_EVENT_END && seen.type != VESK_EVENT_LOG) {
        out.push_back(seen);
      }
    }
    return out;
  }
  std::vector<uint32_t> data_types() {
    std::vector<uint32_t> types;
    // `data_events` takes the lock itself; locking here as well would deadlock, as std::mutex is
    // not recursive.
    for (const SeenEvent& seen : data_events()) types.push_back(seen.type);
    return types;
  }
  std::string result_text() {
    std::lock_guard lock(mutex_);
    for (const SeenEvent& seen : events_) {
      // `decode` puts the message first and the trace after it, so index 0 is the message.
      if (seen.type == VESK_EVENT_RESULT) return seen.texts.empty() ? std::string() : seen.texts[0];
    }
    return "<no result>";
  }
  // True when the result's message or one of its trace messages is `text`.
  bool result_mentions(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (const SeenEvent& seen : events_) {
      if (seen.type != VESK_EVENT_RESULT) continue;
      for (const std::string& said : seen.texts) {
        // The whole text has to match; a mere part of a message does not count.
        if (said == text) return true;
      }
    }
    return false;
  }

 private:
  static void callback(const VeskEvent* event, void* context) {
    auto* call = static_cast<BranchCall*>(context);
    // Decoding comes before the lock and copies everything needed while the event is still valid,
    // so the lock is held only for the append.
    SeenEvent seen = decode(*event);
    std::lock_guard lock(call->mutex_);
    call->events_.push_back(std::move(seen));
  }

  // The caller has to name the payload type that belongs to the event's type. Pointers inside the
  // returned copy still lead into the event, hence `copy_text`, `bytes` and `stack_of`.
  template <class T>
  static T data_of(const VeskEvent& event) {
    auto data = vesk_test::event_payload<T>(event);
    return data;
  }
  static std::vector<uint8_t> bytes(const uint8_t* data, size_t size) { return {data, data + size}; }
  static std::vector<VeskBranchStackEntry> stack_of(const VeskArray& array) {
    const auto* entries = static_cast<const VeskBranchStackEntry*>(array.data);
    // The parentheses matter: they copy the range of entries, whereas braces would make a vector
    // of two pointers.
    return entries == nullptr ? std::vector<VeskBranchStackEntry>{} : std::vector(entries, entries + array.len);
  }

  static SeenEvent decode(const VeskEvent& event) {
    SeenEvent seen;
    seen.type = event.type;
    switch (event.type) {
      case VESK_EVENT_RESULT: {
        auto data = data_of<VeskResultEventData>(event);
        seen.code = data.code;
        seen.texts.push_back(copy_text(data.result.message));
        // A null trace is skipped whatever its length. A message with two trace entries ends up as
        // three texts.
        for (size_t i = 0; data.result.trace.data != nullptr && i < data.result.trace.len; ++i) {
          seen.texts.push_back(copy_text(data.result.trace.data[i].message));
        }
        break;
      }
      case VESK_EVENT_ERROR: {
        auto data = data_of<VeskErrorEventData>(event);
        seen.code = data.code;
        seen.texts.push_back(copy_text(data.message));
        break;
      }
      // The payload of these three types is a single text and nothing else.
      case 13:
      case 64:
      case 79:
        seen.texts.push_back(copy_text(data_of<VeskCString>(event)));
        break;
      case VESK_EVENT_BRANCH_LIST_BEGIN:
        seen.source = data_of<VeskBranchListBeginEventData>(event).source;
        break;
      case VESK_EVENT_BRANCH_LIST_ENTRY: {
        auto data = data_of<VeskBranchListEntryEventData>(event);
        seen.source = data.source;
        seen.id = bytes(data.id, sizeof data.id);
        seen.texts = {copy_text(data.name), copy_text(data.category), copy_text(data.creator)};
        seen.latest = bytes(data.latest, sizeof data.latest);
        seen.stack = stack_of(data.stack);
        seen.created = data.created;
        seen.current = data.current;
        seen.archived = data.archived;
        break;
      }
      case VESK_EVENT_BRANCH_LIST_END: {
        auto data = data_of<VeskBranchListEndEventData>(event);
        seen.source = data.source;
        seen.count = data.count;
        break;
      }
      case kBranchInfoEvent: {
        auto data = data_of<BranchInfoEventData>(event);
        seen.id = bytes(data.id, sizeof data.id);
        seen.texts = {copy_text(data.name), copy_text(data.category), copy_text(data.creator)};
        seen.latest = bytes(data.local_latest, sizeof data.local_latest);
        seen.remote_latest = bytes(data.remote_latest, sizeof data.remote_latest);
        seen.parent = bytes(data.parent, sizeof data.parent);
        seen.created = data.created;
        seen.stack = stack_of(data.stack);
        seen.flag = data.branch_flag;
        break;
      }
      // The payload is the bare 64-bit number, not a struct.
      case VESK_EVENT_BRANCH_DIFF_CHANGE_COUNT:
      case VESK_EVENT_BRANCH_DIFF_CONFLICT_COUNT:
        seen.count = data_of<uint64_t>(event);
        break;
      case VESK_EVENT_BRANCH_DIFF_CHANGE: {
        auto item = data_of<VeskBranchDiffItem>(event);
        seen.actions.push_back(item.action);
        seen.texts.push_back(copy_text(item.path));
        seen.flag = item.automerged;
        break;
      }
      case VESK_EVENT_BRANCH_DIFF_CONFLICT: {
        auto pair = data_of<VeskBranchDiffConflictEventData>(event);
        // Both sides go in order, so index 0 is the first item and index 1 the second. The
        // automerged mark is not recorded for conflicts.
        for (const VeskBranchDiffItem& item : {pair.first, pair.second}) {
          seen.actions.push_back(item.action);
          seen.texts.push_back(copy_text(item.path));
        }
        break;
      }
      // Types not listed are still recorded, with only `type` set, so they show up in
      // `data_types`.
      default:
        break;
    }
    return seen;
  }

  std::shared_ptr<ExecutionContext> context_;
  // Guards `events_`, which the callback may append to while a test reads.
  std::mutex mutex_;
  std::vector<SeenEvent> events_;
};

// The remaining arguments are zeroed, so a call built from this sets just these two switches.
inline VeskCommonArgs common_with(uint8_t local, uint8_t remote) {
  VeskCommonArgs common{};
  common.local = local;
  common.remote = remote;
  return common;
}

}  // namespace vesk::api::testing::branch_host
