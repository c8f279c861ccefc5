/*
 * Keeps connections in one ordered map behind one mutex, so that a URL alone finds an entry
 * through the key order, while URL and identity together find it exactly. Functions that drop an
 * entry move its reference into a local declared before the guard, so that a last reference dies
 * after the mutex is free. Draining swaps the map out first and awaits with no mutex held.
 */
#include "transport/connection/connection_cache.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk::transport {
namespace {

using CacheKey = std::pair<std::string, std::string>;

struct Cache {
  std::mutex lock;
  std::map<CacheKey, SharedConnection, std::less<>> entries;
};

Cache& cache() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* instance = new Cache;
  return *instance;
}

}  // namespace

SharedConnection find_cached_connection(std::string_view url, std::string_view identity) {
  SharedConnection released;
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  if (!identity.empty()) {
    auto it = c.entries.find(CacheKey(url, identity));
    if (it == c.entries.end()) return nullptr;
    if (!it->second->failed()) return it->second;
    released = std::move(it->second);
    c.entries.erase(it);
    return nullptr;
  }
  // An empty identity sorts before any other, so the scan starts at the URL's first entry: with
  // (a, x), (b, p) and (b, q), a search for b starts at (b, p) and ends past (b, q).
  for (auto it = c.entries.lower_bound(CacheKey(url, "")); it != c.entries.end() && it->first.first == url; ++it) {
    if (!it->second->failed()) return it->second;
  }
  return nullptr;
}

void insert_cached_connection(std::string url, std::string identity, SharedConnection connection) {
  SharedConnection replaced;
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  auto [it, inserted] = c.entries.try_emplace(CacheKey(std::move(url), std::move(identity)), connection);
  if (!inserted) replaced = std::exchange(it->second, std::move(connection));
}

void evict_cached_connection(const Connection& connection) {
  std::vector<SharedConnection> released;
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    if (it->second.get() == &connection) {
      released.push_back(std::move(it->second));
      it = c.entries.erase(it);
    } else {
      ++it;
    }
  }
}

bool connections_cached() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  return !c.entries.empty();
}

asio::awaitable<void> drain_connection_cache() {
  std::map<CacheKey, SharedConnection, std::less<>> drained;
  {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    drained.swap(c.entries);
  }
  for (auto& [key, connection] : drained) {
    // Closing waits for the set-up to end, so the set-up can no longer change the pool read below.
    auto closing = connection->close();
    co_await std::move(closing);
    auto pool = connection->storage_pool();
    if (!pool) continue;
    for (const auto& client : pool->clients) {
      auto closing_client = client->close();
      co_await std::move(closing_client);
    }
  }
}

}  // namespace vesk::transport
