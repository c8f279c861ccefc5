#include "storage/write/event_observer.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace vesk::storage {
namespace {

std::atomic<StorageEventSender> g_sender{nullptr};

void send_upload_finished(const Fragment& header, bool flag) {
  StorageEventSender sender = g_sender.load(std::memory_order_acquire);
  if (sender == nullptr) return;
  std::array<uint8_t, kUploadFinishedEventBytes> data{};
  const auto encoded = encode_fragment_header(header);
  std::copy(encoded.begin(), encoded.end(), data.begin());
  data[kFragmentHeaderBytes] = flag ? 1 : 0;
  sender(kUploadFinishedEvent, data);
}

class EventObserver final : public WriteObserver {
 public:
  void notify_first(const Fragment& value, bool flag) override { send_upload_finished(value, flag); }
  void notify_second(const Fragment& value, bool flag) override { send_upload_finished(value, flag); }
  void fragment_stored(const Fragment& header, bool existed) override { send_upload_finished(header, existed); }
};

}  // namespace

bool set_storage_event_sender(StorageEventSender sender) {
  StorageEventSender expected = nullptr;
  return g_sender.compare_exchange_strong(expected, sender, std::memory_order_acq_rel);
}

std::shared_ptr<WriteObserver> new_event_observer() { return std::make_shared<EventObserver>(); }

}  // namespace vesk::storage
