/*
 * Builds the C records of three token-store events and sends each through the running call. Each
 * sender copies its texts into one shared heap block, points the record's text fields into that
 * block, then hands the block over together with the record. The pointers have to be taken before
 * that hand-over, because the local owner is empty afterwards.
 */
#include "api/auth/auth_events.h"

#include <cstddef>
#include <memory>

#include "api/context/execution_context.h"
#include "api/frame/owned_text.h"

namespace vesk::api {
namespace {

// One allocation holds all the texts of an event, so a single shared pointer keeps them alive, and
// moving that pointer leaves the texts at their addresses.
template <size_t N>
struct OwnedTexts {
  OwnedText texts[N];
};

}  // namespace

// The result points into the record and is valid only while that record lives unchanged; it is
// empty when all three texts are.
std::string_view user_display_name(const credential::ParsedUserToken& record) {
  if (!record.preferred_username.empty()) return record.preferred_username;
  if (!record.name.empty()) return record.name;
  return record.user_id;
}

void send_user_info_event(std::string_view user_id, std::string_view display_name) {
  auto owned = std::make_shared<OwnedTexts<2>>(OwnedTexts<2>{{OwnedText(user_id), OwnedText(display_name)}});
  const VeskAuthUserInfoEventData data{owned->texts[0].c_string(), owned->texts[1].c_string()};
  send_record_event(VESK_EVENT_AUTH_USER_INFO, data, std::move(owned));
}

void send_user_token_event(const credential::ParsedUserToken& record) {
  auto owned = std::make_shared<OwnedTexts<4>>(OwnedTexts<4>{{OwnedText(record.user_id), OwnedText(record.name),
                                                              OwnedText(record.token),
                                                              OwnedText(record.preferred_username)}});
  VeskAuthUserTokenEventData data{};
  data.user_id = owned->texts[0].c_string();
  data.name = owned->texts[1].c_string();
  data.token = owned->texts[2].c_string();
  data.preferred_username = owned->texts[3].c_string();
  data.is_service_account = record.service_account ? 1 : 0;
  data.expires_at = record.expires_at;
  send_record_event(VESK_EVENT_AUTH_USER_TOKEN, data, std::move(owned));
}

void send_identity_event(const StoredIdentity& identity) {
  // The slots are matched to fields by position only: reordering this list without the indexes
  // below would put the token, slot 4, into another field.
  auto owned = std::make_shared<OwnedTexts<5>>(OwnedTexts<5>{
      {OwnedText(identity.remote), OwnedText(identity.repository), OwnedText(identity.user_id),
       OwnedText(identity.acceptable_root_domains), OwnedText(identity.token)}});
  VeskAuthIdentityEventData data{};
  data.remote = owned->texts[0].c_string();
  data.repository = owned->texts[1].c_string();
  data.user_id = owned->texts[2].c_string();
  data.acceptable_root_domains = owned->texts[3].c_string();
  data.expires_at = identity.expires_at;
  data.token = owned->texts[4].c_string();
  send_record_event(VESK_EVENT_AUTH_IDENTITY, data, std::move(owned));
}

}  // namespace vesk::api
