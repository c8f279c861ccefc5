#include "api/auth/login_identity_event.h"

#include <cstring>
#include <memory>

#include "api/auth/auth_events.h"
#include "api/context/execution_context.h"
#include "api/frame/owned_text.h"

namespace vesk::api {
namespace {

struct UserInfoTexts {
  OwnedText user_id;
  OwnedText display_name;
};

}  // namespace

RelayMessage login_user_info_event(const credential::ParsedUserToken& identity) {
  auto texts = std::make_shared<UserInfoTexts>(UserInfoTexts{OwnedText(identity.user_id), OwnedText(user_display_name(identity))});
  const VeskCString fields[2] = {texts->user_id.c_string(), texts->display_name.c_string()};
  RelayMessage message;
  message.event.type = VESK_EVENT_AUTH_USER_INFO;
  std::memcpy(message.event.data.bytes, fields, sizeof fields);
  message.owned = std::move(texts);
  return message;
}

void send_login_user_info_event(credential::ParsedUserToken identity) {
  send_context_event(login_user_info_event(identity));
}

}  // namespace vesk::api
