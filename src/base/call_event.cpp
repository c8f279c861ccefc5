/*
 * Keeps the process's one sender in an atomic pointer, loaded once per event so that the null
 * check and the call see the same sender.
 */
#include "base/call_event.h"

#include <atomic>
#include <utility>

namespace vesk::base {
namespace {

std::atomic<CallEventSender> g_sender{nullptr};

}  // namespace

void set_call_event_sender(CallEventSender sender) { g_sender.store(sender, std::memory_order_release); }

void send_call_event(const VeskEvent& event, std::shared_ptr<const void> owned) {
  if (CallEventSender sender = g_sender.load(std::memory_order_acquire)) sender(event, std::move(owned));
}

}  // namespace vesk::base
