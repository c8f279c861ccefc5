/*
 * Turns each of the three observer notifications into the same upload-finished event: the header
 * is encoded into a fixed event record and handed to the sender on the notifying thread, with no
 * state kept between calls.
 */
#include "storage/write/event_observer.h"

#include <algorithm>

#include "base/call_event.h"
#include "vesk/events.h"

namespace vesk::storage {
namespace {

void send_upload_finished(const Fragment& value, bool flag) {
  VeskUploadFinishedEventData data{};
  const auto encoded = encode_fragment_header(value);
  // The encoded header's length alone bounds this copy, so `data.fragment` must hold at least that
  // many bytes.
  std::copy(encoded.begin(), encoded.end(), data.fragment);
  data.existed = flag ? 1 : 0;
  base::send_call_event_data(VESK_EVENT_UPLOAD_FINISHED, data);
}

class EventObserver final : public WriteObserver {
 public:
  void notify_first(const Fragment& value, bool flag) override { send_upload_finished(value, flag); }
  void notify_second(const Fragment& value, bool flag) override { send_upload_finished(value, flag); }
  void fragment_stored(const Fragment& header, bool existed) override { send_upload_finished(header, existed); }
};

}  // namespace

std::shared_ptr<WriteObserver> new_event_observer() { return std::make_shared<EventObserver>(); }

}  // namespace vesk::storage
