// What the frame knows about one operation: its export name, its argument record's name, its command
// name for the command log lines (empty: the operation writes none) and how the frame runs it.
// Immutable constants; safe from any thread.
#pragma once

#include <string_view>

namespace vesk::api {

enum class OperationShape {
  // Acts on an existing repository: the call runner resolves the path and checks for the repository.
  Repository,
  // Builds its relay and context without looking for a repository (the local user-information query).
  UserInfo,
  // Makes, finds or needs no repository; runs its body directly.
  Standalone,
  // The service process: without service mode the call ends at once with 1 and no event.
  Service,
  // Works on an open storage handle: the body looks the handle up first and writes the command log
  // lines itself once the handle is found, so a call on a handle that is not open writes none.
  OnHandle,
};

struct OperationInfo {
  std::string_view export_name;
  std::string_view record_name;
  std::string_view command;
  OperationShape shape;
};

}  // namespace vesk::api
