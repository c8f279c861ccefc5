/*
 * Converts a decoded server event, or the start or end of an event loop, into the fixed-layout
 * record handed to the caller. Each path fills a zeroed data struct, and `event_of` copies its
 * bytes into a `VeskEvent`. Push and lock records contain raw pointers to text, so the strings are
 * first put into a shared heap object that travels with the record as `owned`. Those pointers stay
 * valid while some copy of `owned` lives.
 */
#include "notification/server_events.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "vesk/notification/notification.pb.h"

namespace vesk::notification {
namespace {

std::span<const uint8_t> bytes_of(const std::string& field) {
  return {reinterpret_cast<const uint8_t*>(field.data()), field.size()};
}

// Copies the leading bytes of a wire field into a fixed-size record field; a short field gives zeros.
template <size_t N>
void copy_prefix(uint8_t (&out)[N], const std::string& field) {
  // N is deduced from the destination array: 16 selects the id reader, another size the address
  // reader, so N must not exceed the address's size.
  if constexpr (N == 16) {
    const base::Id16 id = base::read_id16_prefix(bytes_of(field));
    std::memcpy(out, id.bytes.data(), N);
  } else {
    const base::Address address = base::read_address32_prefix(bytes_of(field));
    std::memcpy(out, address.bytes.data(), N);
  }
}

// The library's text form of an owned string: it stays NUL-terminated while its holder lives.
VeskCString c_string_of(const std::string& text) { return VeskCString{text.c_str(), text.size()}; }

template <class Data>
CallerEvent event_of(uint32_t type, const Data& data, std::shared_ptr<const void> owned = nullptr) {
  CallerEvent out;
  out.event.type = type;
  // A plain byte copy: `Data` must be trivially copyable and fit into `data.bytes`, and pointers
  // inside it are copied as they are.
  std::memcpy(out.event.data.bytes, &data, sizeof data);
  out.owned = std::move(owned);
  return out;
}

CallerEvent branch_event(uint32_t type, const std::string& branch) {
  BranchEventData data{};
  copy_prefix(data.branch, branch);
  return event_of(type, data);
}

CallerEvent branch_pushed_event(const BranchPushed& pushed) {
  // The string is on the heap before its pointer is taken. Moving the `shared_ptr` later leaves
  // the string in place, so `c_str()` stays valid even for a short text stored inside the string
  // object.
  auto user_id = std::make_shared<const std::string>(pushed.user_id());
  BranchPushedEventData data{};
  copy_prefix(data.revision, pushed.revision());
  data.revision_number = pushed.revision_number();
  copy_prefix(data.branch, pushed.branch());
  data.user_id = c_string_of(*user_id);
  return event_of(VESK_EVENT_NOTIFY_BRANCH_PUSHED, data, std::move(user_id));
}

template <class Resources>
CallerEvent resource_event(uint32_t type, const std::string& user_id, const Resources& resources) {
  struct Held {
    std::string user_id;
    std::vector<std::string> descriptions;
    std::vector<VeskCString> texts;
  };
  auto held = std::make_shared<Held>();
  held->user_id = user_id;
  held->descriptions.reserve(static_cast<size_t>(resources.size()));
  for (const auto& resource : resources) held->descriptions.push_back(resource.description());
  // One element more than needed, so that an empty list still has a place to point to.
  held->texts.reserve(held->descriptions.size() + 1);
  // Pointers are taken once all descriptions are in place, since a growing vector would move the
  // strings and leave earlier pointers dangling.
  for (const std::string& text : held->descriptions) held->texts.push_back(c_string_of(text));

  ResourceEventData data{};
  data.user_id = c_string_of(held->user_id);
  // The first resource's branch stands for the whole list; an empty list leaves zeros.
  if (!resources.empty()) copy_prefix(data.branch, resources.Get(0).branch());
  data.resources = VeskCStringArray{held->texts.data(), held->texts.size()};
  return event_of(type, data, std::move(held));
}

}  // namespace

std::optional<CallerEvent> caller_event_of(const Event& event) {
  switch (event.event_case()) {
    case Event::kBranchCreated:
      return branch_event(VESK_EVENT_NOTIFY_BRANCH_CREATED, event.branch_created().branch());
    case Event::kBranchDeleted:
      return branch_event(VESK_EVENT_NOTIFY_BRANCH_DELETED, event.branch_deleted().branch());
    case Event::kBranchPushed:
      return branch_pushed_event(event.branch_pushed());
    case Event::kResourceLocked:
      return resource_event(VESK_EVENT_NOTIFY_LOCKED, event.resource_locked().user_id(),
                            event.resource_locked().resources());
    case Event::kResourceUnlocked:
      return resource_event(VESK_EVENT_NOTIFY_UNLOCKED, event.resource_unlocked().user_id(),
                            event.resource_unlocked().resources());
    case Event::kOther:
    case Event::kObliterate:
    case Event::EVENT_NOT_SET:
      return std::nullopt;
  }
  // Reached for a case value that the switch does not name.
  return std::nullopt;
}

CallerEvent loop_event(uint32_t type, const base::Id16& repository_id) {
  VeskNotificationLoopEventData data{};
  std::memcpy(data.subscription.bytes, repository_id.bytes.data(), sizeof data.subscription.bytes);
  return event_of(type, data);
}

}  // namespace vesk::notification
