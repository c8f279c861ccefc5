// The debug text of a server's environment, as the login's log lines show it: the endpoint record
// with its six URLs (any user info left out) and the server's configuration. Pure; thread-safe.
#pragma once

#include <string>

#include "transport/grpc/environment_client.h"

namespace vesk::transport::grpc {

std::string environment_debug_text(const EnvironmentInfo& environment);

}  // namespace vesk::transport::grpc
