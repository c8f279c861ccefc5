#include "api/auth/auth_events.h"

#include <cstddef>
#include <memory>

#include "api/auth/login_identity_event.h"
#include "api/context/execution_context.h"
#include "api/frame/owned_text.h"

namespace vesk::api {
namespace {

struct UserInfoEventData {
  VeskCString user_id;
  VeskCString display_name;
};

struct UserTokenEventData {
  VeskCString user_id;
  VeskCString name;
  VeskCString token;
  VeskCString preferred_username;
  uint8_t is_service_account;
  uint8_t padding[7];
  uint64_t expires_at;
};
static_assert(offsetof(UserTokenEventData, is_service_account) == 64);
static_assert(offsetof(UserTokenEventData, expires_at) == 72);

struct IdentityEventData {
  VeskCString remote;
  VeskCString repository;
  VeskCString user_id;
  VeskCString acceptable_root_domains;
  uint64_t expires_at;
  VeskCString token;
};
static_assert(offsetof(IdentityEventData, expires_at) == 64);
static_assert(offsetof(IdentityEventData, token) == 72);

template <size_t N>
struct OwnedTexts {
  OwnedText texts[N];
};

}  // namespace

void send_user_info_event(std::string_view user_id, std::string_view display_name) {
  auto owned = std::make_shared<OwnedTexts<2>>(OwnedTexts<2>{{OwnedText(user_id), OwnedText(display_name)}});
  const UserInfoEventData data{owned->texts[0].c_string(), owned->texts[1].c_string()};
  send_record_event(kUserInfoEvent, data, std::move(owned));
}

void send_user_token_event(const credential::ParsedUserToken& record) {
  auto owned = std::make_shared<OwnedTexts<4>>(OwnedTexts<4>{{OwnedText(record.user_id), OwnedText(record.name),
                                                              OwnedText(record.token),
                                                              OwnedText(record.preferred_username)}});
  UserTokenEventData data{};
  data.user_id = owned->texts[0].c_string();
  data.name = owned->texts[1].c_string();
  data.token = owned->texts[2].c_string();
  data.preferred_username = owned->texts[3].c_string();
  data.is_service_account = record.service_account ? 1 : 0;
  data.expires_at = record.expires_at;
  send_record_event(kUserTokenEvent, data, std::move(owned));
}

void send_identity_event(const StoredIdentity& identity) {
  auto owned = std::make_shared<OwnedTexts<5>>(OwnedTexts<5>{
      {OwnedText(identity.remote), OwnedText(identity.repository), OwnedText(identity.user_id),
       OwnedText(identity.acceptable_root_domains), OwnedText(identity.token)}});
  IdentityEventData data{};
  data.remote = owned->texts[0].c_string();
  data.repository = owned->texts[1].c_string();
  data.user_id = owned->texts[2].c_string();
  data.acceptable_root_domains = owned->texts[3].c_string();
  data.expires_at = identity.expires_at;
  data.token = owned->texts[4].c_string();
  send_record_event(kIdentityEvent, data, std::move(owned));
}

}  // namespace vesk::api
