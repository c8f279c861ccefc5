// Debug text of the notification records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskNotificationSubscribeArgs&) { out += "VeskNotificationSubscribeArgs"; }

void append_debug_text(std::string& out, const VeskNotificationUnsubscribeArgs&) { out += "VeskNotificationUnsubscribeArgs"; }

}  // namespace vesk::api
