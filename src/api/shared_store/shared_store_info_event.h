// The information event of the shared-store info operation (type 189): whether new repositories use
// a shared store automatically, and per default shared store its remote, the store directory found
// (or where it was expected) and whether it was found. Every text and array is a library-owned copy
// that lives until the caller's callback has returned. Sent through the running call's context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::api {

struct DefaultSharedStoreReport {
  std::string remote;
  std::string path;
  bool found = false;
};

void send_shared_store_info_event(bool use_automatically, const std::vector<DefaultSharedStoreReport>& stores);

}  // namespace vesk::api
