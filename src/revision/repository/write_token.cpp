#include "revision/repository/write_token.h"

#include <sys/random.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <xxhash.h>

namespace vesk::revision {
namespace {

// The path's components joined by single separators, its root kept and "." and empty components
// left out, so that equal keys are exactly the paths that name the same components.
std::string path_key(const std::filesystem::path& path) {
  std::string key = path.root_name().native();
  if (path.has_root_directory()) key += '/';
  bool first = true;
  for (const auto& component : path.relative_path()) {
    const std::string& name = component.native();
    if (name.empty() || name == ".") continue;
    if (!first) key += '/';
    key += name;
    first = false;
  }
  return key;
}

uint64_t process_hash_seed() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) != sizeof seed) seed = reinterpret_cast<uintptr_t>(&seed);
  return seed;
}

// Keyed per process, so that the table's layout cannot be steered from outside.
struct KeyHash {
  size_t operator()(const std::string& key) const {
    static const uint64_t seed = process_hash_seed();
    return static_cast<size_t>(XXH3_64bits_withSeed(key.data(), key.size(), seed));
  }
};

struct WriteTokenTable {
  std::shared_mutex lock;
  std::unordered_map<std::string, std::shared_ptr<base::AsyncMutex>, KeyHash> mutexes;
};

WriteTokenTable& table() {
  static auto* instance = new WriteTokenTable();
  return *instance;
}

}  // namespace

std::shared_ptr<base::AsyncMutex> write_token_for_path(const std::filesystem::path& repository_path) {
  WriteTokenTable& tokens = table();
  std::string key = path_key(repository_path);
  {
    std::shared_lock reading(tokens.lock);
    auto found = tokens.mutexes.find(key);
    if (found != tokens.mutexes.end()) return found->second;
  }
  std::unique_lock writing(tokens.lock);
  auto found = tokens.mutexes.find(key);
  if (found == tokens.mutexes.end()) {
    found = tokens.mutexes.emplace(std::move(key), std::make_shared<base::AsyncMutex>()).first;
  }
  return found->second;
}

asio::awaitable<WriteToken> acquire_write_token(std::filesystem::path repository_path) {
  std::shared_ptr<base::AsyncMutex> mutex = write_token_for_path(repository_path);
  auto guard = co_await mutex->lock();
  co_return WriteToken(std::move(guard));
}

}  // namespace vesk::revision
