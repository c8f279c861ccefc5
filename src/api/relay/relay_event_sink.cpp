/*
 * Turns each maintenance report into an event that holds a single number and sends it through the
 * relay of the call the sink was made in. The reports share one private send(), which copies the
 * number into the event's inline bytes, so the message has nothing to own or free.
 */
#include "api/relay/relay_event_sink.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "api/context/execution_context.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

class RelayEventSink final : public storage::MaintenanceProgress {
 public:
  explicit RelayEventSink(std::weak_ptr<ExecutionContext> call) : call_(std::move(call)) {}

  void eviction_started(uint64_t max_capacity) override { send(VESK_EVENT_EVICTION_STARTED, max_capacity); }
  void eviction_progress(uint64_t evicted) override { send(VESK_EVENT_EVICTION_PROGRESS, evicted); }
  void eviction_finished(uint64_t evicted) override { send(VESK_EVENT_EVICTION_FINISHED, evicted); }
  void compaction_started(uint64_t max_size) override { send(VESK_EVENT_COMPACTION_STARTED, max_size); }
  void compaction_progress(uint64_t reclaimed) override { send(VESK_EVENT_COMPACTION_PROGRESS, reclaimed); }
  void compaction_finished(uint64_t reclaimed) override { send(VESK_EVENT_COMPACTION_FINISHED, reclaimed); }

 private:
  void send(uint32_t type, uint64_t value) const {
    // The locked pointer keeps the context, and the relay reached through it, alive until the send
    // has returned.
    const std::shared_ptr<ExecutionContext> call = call_.lock();
    if (call == nullptr) return;
    RelayMessage message;
    message.event.type = type;
    const VeskCountEventData data{value};
    std::memcpy(message.event.data.bytes, &data, sizeof data);
    call->relay().send(std::move(message));
  }

  std::weak_ptr<ExecutionContext> call_;
};

}  // namespace

std::shared_ptr<storage::MaintenanceProgress> relay_event_sink_for_running_call() {
  std::shared_ptr<ExecutionContext> call = try_current_execution_context();
  if (call == nullptr) return nullptr;
  // The constructor stores only a weak pointer, so a sink kept by a long maintenance run does not
  // prolong the call's context.
  return std::make_shared<RelayEventSink>(call);
}

}  // namespace vesk::api
