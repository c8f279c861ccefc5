#include "base/url_for_log.h"

#include <algorithm>

namespace vesk::base {

std::string url_for_log(std::string_view url) {
  const size_t separator = url.find("://");
  const size_t authority = separator == std::string_view::npos ? 0 : separator + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

}  // namespace vesk::base
