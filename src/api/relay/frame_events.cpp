/*
 * Builds events whose inline bytes hold raw pointers into a heap object that the same message
 * owns. Each builder puts its text or outcome on the heap first, then takes the pointers, then
 * hands ownership to the message, so moving the message through the queue leaves them valid.
 */
#include "api/relay/frame_events.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "vesk/vesk.h"

namespace vesk::api {
namespace {

// A record too large for the event's inline bytes fails to compile instead of overrunning them.
template <class Data>
void place_data(VeskEvent& event, const Data& data) {
  static_assert(sizeof(Data) <= sizeof(event.data.bytes));
  std::memcpy(event.data.bytes, &data, sizeof(Data));
}

struct LogTexts {
  std::optional<OwnedText> target;
  OwnedText message;
};

}  // namespace

RelayMessage error_report_event(int32_t code, std::string_view message) {
  auto text = std::make_shared<OwnedText>(message);
  RelayMessage out;
  out.event.type = kErrorReportEvent;
  place_data(out.event, VeskErrorEventData{code, 0, text->c_string()});
  out.owned = std::move(text);
  return out;
}

RelayMessage final_result_event(CallOutcome outcome) {
  auto owned = std::make_shared<CallOutcome>(std::move(outcome));
  RelayMessage out;
  out.event.type = kFinalResultEvent;
  // The pointer must come from the heap copy, since the `outcome` parameter has been moved from.
  place_data(out.event, VeskResultEventData{owned->code(), 0, owned->record()});
  out.owned = std::move(owned);
  return out;
}

RelayMessage log_record_event(uint32_t level, std::optional<std::string_view> target, std::string_view message) {
  auto texts = std::make_shared<LogTexts>();
  if (target) texts->target.emplace(*target);
  texts->message = OwnedText(message);
  VeskLogEventData data{};
  data.level = level;
  data.time = now_unix_millis();
  // Without a target the pointer stays null from the value initialisation.
  if (texts->target) data.target = texts->target->c_string();
  data.message = texts->message.c_string();
  RelayMessage out;
  out.event.type = kLogRecordEvent;
  place_data(out.event, data);
  out.owned = std::move(texts);
  return out;
}

int64_t now_unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vesk::api
