// The event that tells the caller who has just logged in (type 8): the user id and the name to show
// for the user. Sent through the running call's context; safe from any task of a call.
#pragma once

#include "api/relay/event_relay.h"
#include "credential/parsed_user_token.h"

namespace vesk::api {

// The event: the user id, and the preferred name, else the name, else the user id again. The
// token text is not part of it.
RelayMessage login_user_info_event(const credential::ParsedUserToken& identity);

// Sends that event to the caller of the running call. Takes the record over and releases it, token
// text included, without sending the token anywhere.
void send_login_user_info_event(credential::ParsedUserToken identity);

}  // namespace vesk::api
