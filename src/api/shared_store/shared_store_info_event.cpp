/*
 * Flattens the store reports into parallel C arrays, with one slot per store in each, and sends
 * them as a single event record. The texts, the pointers to them and the flags sit in one shared
 * block that is handed over with the record.
 */
#include "api/shared_store/shared_store_info_event.h"

#include <cstddef>
#include <memory>

#include "api/context/execution_context.h"
#include "api/frame/owned_text.h"
#include "vesk/common.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

// The `data` of an empty list: lists from the library never have a null `data`.
alignas(std::max_align_t) constexpr unsigned char kEmptyList[sizeof(std::max_align_t)] = {};

template <class T>
const T* list_data(const std::vector<T>& items) {
  // The placeholder's address only stands in for a null; it is sent with a length of 0, so nothing
  // may read it as a `T`.
  return items.empty() ? reinterpret_cast<const T*>(kEmptyList) : items.data();
}

struct OwnedReport {
  std::vector<OwnedText> texts;
  std::vector<VeskCString> remotes;
  std::vector<VeskCString> paths;
  std::vector<uint8_t> found;
};

}  // namespace

void send_shared_store_info_event(bool use_automatically, const std::vector<DefaultSharedStoreReport>& stores) {
  auto owned = std::make_shared<OwnedReport>();
  // Two texts per store, so three stores reserve six slots and no `emplace_back` below
  // reallocates. A reallocation would move the texts while `remotes` and `paths` already hold
  // pointers obtained from them. Adding a text per store means raising the factor.
  owned->texts.reserve(stores.size() * 2);
  for (const DefaultSharedStoreReport& store : stores) {
    owned->remotes.push_back(owned->texts.emplace_back(store.remote).c_string());
    owned->paths.push_back(owned->texts.emplace_back(store.path).c_string());
    owned->found.push_back(store.found ? 1 : 0);
  }
  VeskSharedStoreInfoEventData data{};
  data.use_automatically = use_automatically ? 1 : 0;
  data.remotes = VeskCStringArray{list_data(owned->remotes), owned->remotes.size()};
  data.paths = VeskCStringArray{list_data(owned->paths), owned->paths.size()};
  data.found = VeskArray{list_data(owned->found), owned->found.size()};
  // Moving the pointer leaves the block at its address, so the arrays set in `data` stay valid.
  send_record_event(VESK_EVENT_SHARED_STORE_INFO, data, std::move(owned));
}

}  // namespace vesk::api
