// The per-call path from any task of an operation to the caller's callback. Producers push events
// from any thread and never wait; one delivery loop on the runtime calls the callback once per event,
// in order, never concurrently, and last with the end event (type 5) once every strong sender is gone,
// then raises the relay's done signal. Sending, sender() and the accessors are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "api/debug/c_values.h"
#include "vesk/common.h"

namespace vesk::api {

// True while the current thread runs a callback of some call.
bool inside_event_callback();

// One event and what it points into. `owned` is freed after the callback has returned (or when the
// event is dropped undelivered); `completion` is released at the same moment, before `owned`.
struct RelayMessage {
  VeskEvent event{};
  std::shared_ptr<const void> owned;
  std::shared_ptr<const void> completion;
};

class RelayChannel;

// A strong sending end: while one exists the channel stays open and the end event waits.
class RelaySender {
 public:
  RelaySender(RelaySender&& other) noexcept;
  RelaySender& operator=(RelaySender&& other) noexcept;
  RelaySender(const RelaySender&) = delete;
  RelaySender& operator=(const RelaySender&) = delete;
  ~RelaySender();

  void send(RelayMessage message) const;

 private:
  friend class EventRelay;
  enum class Kind { Own, Holder, Temporary };
  RelaySender(std::shared_ptr<RelayChannel> channel, Kind kind);
  void release();

  std::shared_ptr<RelayChannel> channel_;
  Kind kind_;
};

class EventRelay {
 public:
  // With a callback, starts the delivery loop; without one the channel is closed from the start.
  static EventRelay create(std::optional<CallbackBox> callback);
  // The relay of a context that belongs to no call: no channel; every event is dropped.
  static EventRelay detached();

  EventRelay(EventRelay&&) noexcept;
  EventRelay& operator=(EventRelay&&) noexcept;
  ~EventRelay();

  void send(RelayMessage message) const;

  // A long-lived strong sender (a notification subscription): keeps the channel open after the call
  // has finished, and lets finish() return without waiting for the end event. None once closed.
  std::optional<RelaySender> sender() const;

  // Drops the relay's own strong sender. Then returns at once when a holder from sender() keeps the
  // channel open, and otherwise waits until the end event has been delivered.
  asio::awaitable<void> close_and_wait();

  std::string_view context_id() const { return context_id_; }
  void set_context_id(std::string id) { context_id_ = std::move(id); }

 private:
  EventRelay() = default;

  std::shared_ptr<RelayChannel> channel_;
  std::unique_ptr<std::mutex> sender_mutex_ = std::make_unique<std::mutex>();
  std::optional<RelaySender> own_sender_;
  std::string context_id_;
};

}  // namespace vesk::api
