// The storage commands of the QUIC protocol over a content store, for a loopback QUIC server:
// sessions opened by authorize (each names its repository, whose partition its commands use), get,
// get-metadata, put, query, verify, copy and the mutable store's load, store and compare-and-swap.
// Payloads as the client builds them; a missing address or key answers status 4. Thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "content_store.h"
#include "quic_reply.h"

namespace vesk::loopback {

class QuicStorageHandler {
 public:
  explicit QuicStorageHandler(ContentStore& content) : content_(content) {}

  Reply handle(const Request& request);

 private:
  Reply authorize(const Request& request);
  std::string partition_of(uint32_t session);

  ContentStore& content_;
  std::mutex lock_;
  std::map<uint32_t, std::string> sessions_;
  uint32_t next_session_ = 1;
};

}  // namespace vesk::loopback
