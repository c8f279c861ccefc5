/*
 * Compares and takes apart token map keys. Matching works on the text alone, while splitting
 * parses the key as a URL and then cuts the same number of characters from the end of the key as
 * the repository part takes up in the path.
 */
#include "credential/remote_key.h"

#include <algorithm>

#include "credential/url.h"

namespace vesk::credential {
namespace {

constexpr size_t kRepositoryIdDigits = 32;
constexpr std::string_view kResourcePrefix = "zub-";

bool is_repository_id(std::string_view text) {
  if (text.size() != kRepositoryIdDigits) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::string_view trim_remote_key(std::string_view remote) {
  while (remote.ends_with('/')) remote.remove_suffix(1);
  return remote;
}

// Expects `remote` already trimmed, since the "/" must follow directly after it. For remote "R",
// "R/zub-a" matches, but "R/other" and "Rx/zub-a" do not.
bool matches_remote_key(std::string_view key, std::string_view remote) {
  if (key == remote) return true;
  // The length test comes first and keeps the index of the separator within the key.
  if (key.size() <= remote.size() || !key.starts_with(remote) || key[remote.size()] != '/') return false;
  const std::string_view rest = key.substr(remote.size() + 1);
  return is_repository_id(rest) || rest.starts_with(kResourcePrefix);
}

std::pair<std::string, std::string> split_remote_key(std::string_view key) {
  const auto url = parse_url(key);
  if (!url) return {std::string(key), {}};
  const std::string_view path = url->path;
  // An id needs a "/" before it: in a path of 35 characters that is index 2, with the 32 digits
  // from index 3. The key then loses its last 33 characters, and the test of its size keeps that
  // subtraction from wrapping.
  if (path.size() > kRepositoryIdDigits && path[path.size() - kRepositoryIdDigits - 1] == '/' &&
      is_repository_id(path.substr(path.size() - kRepositoryIdDigits)) && key.size() > kRepositoryIdDigits) {
    return {std::string(key.substr(0, key.size() - kRepositoryIdDigits - 1)),
            std::string(path.substr(path.size() - kRepositoryIdDigits))};
  }
  // The last marker wins. For the path "/a/zub-b" it is at 2, so 8 - 2 = 6 characters leave the
  // key and the part is "zub-b", without its slash.
  const size_t marker = path.rfind("/zub-");
  if (marker != std::string_view::npos) {
    const size_t cut = path.size() - marker;
    if (key.size() >= cut) return {std::string(key.substr(0, key.size() - cut)), std::string(path.substr(marker + 1))};
  }
  return {std::string(key), {}};
}

}  // namespace vesk::credential
