// The running call as engine code sees it: the call's relay, its own copy of the common arguments,
// the identity in effect and the quiet switch of error logging. Shared by every task of the call
// through the task-local context slot; all members are safe to use from several tasks at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "api/frame/owned_common_args.h"
#include "api/relay/event_relay.h"

namespace vesk::api {

class ExecutionContext {
 public:
  // Builds the context of one call: hands the call's two process-wide limits to the content store
  // (whose semaphores read them once, at first use), and gives an empty call id a random version-4
  // UUID, which also becomes the relay's context id. The first context of the process also raises
  // the open-file limit and installs the engine's hooks into the running call (engine_hooks.h).
  static std::shared_ptr<ExecutionContext> create(OwnedCommonArgs args, EventRelay relay);
  // A context that belongs to no call: its events reach nobody, its call id is empty.
  static std::shared_ptr<ExecutionContext> detached();

  const EventRelay& relay() const { return relay_; }
  EventRelay& relay() { return relay_; }
  const OwnedCommonArgs& args() const { return args_; }
  std::string_view call_id() const { return relay_.context_id(); }

  std::string identity() const;
  void set_identity(std::string identity);

  // Muting the error log: set by steps that report a failure of their own; never cleared.
  bool quiet() const { return quiet_.load(std::memory_order_acquire); }
  void set_quiet() { quiet_.store(true, std::memory_order_release); }

  ExecutionContext(OwnedCommonArgs args, EventRelay relay);

 private:
  EventRelay relay_;
  OwnedCommonArgs args_;
  mutable std::mutex identity_mutex_;
  std::string identity_;
  std::atomic<bool> quiet_{false};
};

// Sets the process up for the library's calls, once: raises the open-file limit, grows the
// descriptor table to hold the files a call opens at once, and installs the engine's hooks. The TLS
// libraries are set up by the first secure channel (transport/connection/tls_libraries.h), libgit2 by
// the first text diff or merge (revision/text/libgit2_setup.h).
// The call frame runs it on the calling thread before a call's first hop to the workers, and every
// context built runs it too.
void prepare_process_for_calls();

// The context installed for the running task, or null outside an operation.
std::shared_ptr<ExecutionContext> try_current_execution_context();

// The context installed for the running task; outside an operation the process stops with
// "ExecutionContext not set on VESK_CONTEXT".
std::shared_ptr<ExecutionContext> current_execution_context();

// The identifier of the running call; empty outside an operation.
std::string running_call_id();

// Sends one event to the caller of the running call.
void send_context_event(RelayMessage message);

// Sends an event of `type` whose data is the record `data`; `owned` lives until the callback has
// returned.
template <class Data>
void send_record_event(uint32_t type, const Data& data, std::shared_ptr<const void> owned = nullptr) {
  static_assert(sizeof(Data) <= sizeof(VeskEvent{}.data.bytes));
  RelayMessage message;
  message.event.type = type;
  std::memcpy(message.event.data.bytes, &data, sizeof data);
  message.owned = std::move(owned);
  send_context_event(std::move(message));
}

}  // namespace vesk::api
