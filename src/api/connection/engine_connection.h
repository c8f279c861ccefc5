// The engine's connections to servers, made of the transport's: the opener the engine calls to
// reach a repository's server, and the adaptation of the transport's sessions, its revision,
// administration and lock clients, and its user lookup to what the engine asks of them. Installed
// once per process with the other engine hooks; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "notification/notification_client.h"
#include "revision/repository/remote_connection.h"

namespace vesk::api {

// How many storage connections a connection opened with `connection_option` makes: the option
// itself when set (the transport keeps it within 1 to 10), else the most.
uint32_t storage_connection_count(uint32_t connection_option);

// What the notification client of a repository's connection is made from: the endpoint of the
// server's notification stream (the one its environment names, else the connection's own URL) and
// the inputs its channel is authorized with. A connection the transport did not open (a test's)
// gives its URL and no authorization.
struct NotificationTarget {
  std::string endpoint;
  notification::NotificationConnection connection;
};
NotificationTarget notification_target(const revision::RemoteConnection& connection);

// Makes the engine open its connections through the transport's connection cache, unless another
// opener is installed already.
void install_connection_opener();

}  // namespace vesk::api
