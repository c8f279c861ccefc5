// The event that tells the caller who has just logged in (type 8): the user id and the name to show
// for the user. Sent through the running call's context; safe from any task of a call.
#pragma once

#include <string_view>

#include "api/relay/event_relay.h"

namespace vesk::api {

inline constexpr uint32_t kUserInfoEvent = 8;

// The identity of a stored user token as the event shows it; the token itself is never part of it.
struct LoginIdentity {
  std::string_view user_id;
  std::string_view name;
  std::string_view preferred_name;
};

// The event: the user id, and the preferred name, else the name, else the user id again.
RelayMessage login_user_info_event(const LoginIdentity& identity);

// Sends that event to the caller of the running call.
void send_login_user_info_event(const LoginIdentity& identity);

}  // namespace vesk::api
