/*
 * Splits a repository address into server and name with uriparser, compares two remotes without
 * their schemes, and blanks the user info of a URL. Splitting turns the text into a parsed URI
 * whose ranges point into that text, then copies the needed parts into the result. Comparison and
 * redaction search the raw text instead, so they also accept input that is not a valid URL.
 */
#include "revision/repository/repository_url.h"

#include <uriparser/Uri.h>

#include <algorithm>

#include <fmt/format.h>

#include "credential/uri_library.h"

namespace vesk::revision {
namespace {

error_set::Traced<error_set::InternalOnlyError> internal_error(std::string_view text) {
  return error_set::new_traced<error_set::InternalOnlyError>(error_set::Internal{error_set::new_string_error(text)});
}

// An absent component has null pointers and a present but empty one has equal pointers; both give
// an empty view. The view points into the parsed text and must not outlive it.
std::string_view range_text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string_view(range.first, static_cast<size_t>(range.afterLast - range.first));
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The path as written: its segments joined by "/" (empty segments keep their separators).
std::string path_text(const UriUriA& uri) {
  std::string path;
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    // Tests the position, not whether `path` is still empty, so an empty first segment keeps its
    // separator.
    if (segment != uri.pathHead) path += '/';
    path += range_text(segment->text);
  }
  return path;
}

// Owns what uriparser allocates for one URI, hence no copies: two would free the same members. The
// text given to `parse` must outlive every use of `uri()`.
class ParsedUri {
 public:
  ParsedUri() = default;
  ~ParsedUri() {
    // A failed parse releases its own allocations, so only a successful one leaves members to
    // free.
    if (parsed_) uriFreeUriMembersA(&uri_);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;

  // The parser's complaint, or none once parsed.
  std::optional<std::string> parse(const std::string& text) {
    if (auto loaded = credential::load_uri_library(); !loaded) return std::move(loaded.error());
    const char* error_position = nullptr;
    const int status = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error_position);
    if (status != URI_SUCCESS) {
      const size_t offset = error_position == nullptr ? 0 : static_cast<size_t>(error_position - text.data());
      return fmt::format("URL syntax error at position {}", offset);
    }
    parsed_ = true;
    return std::nullopt;
  }
  const UriUriA& uri() const { return uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

}  // namespace

Result<RepositoryUrl, error_set::InternalOnlyError> split_repository_url(std::string_view text, bool plain_names) {
  const bool has_scheme = text.find("://") != std::string_view::npos;
  if (!has_scheme && plain_names && text.find('/') == std::string_view::npos) {
    return RepositoryUrl{std::string(), std::string(text)};
  }
  const std::string full = has_scheme ? std::string(text) : "vesks://" + std::string(text);
  ParsedUri parsed;
  if (auto complaint = parsed.parse(full)) {
    return std::unexpected(error_set::add_context(internal_error(*complaint), "Invalid URL"));
  }
  const UriUriA& uri = parsed.uri();
  const std::string_view host = range_text(uri.hostText);
  if (host.empty()) return std::unexpected(internal_error("Invalid URL"));
  const std::string path = path_text(uri);
  const std::string_view name = trim_slashes(path);
  if (name.empty()) return std::unexpected(internal_error("Invalid URL"));

  // The host text comes without the brackets of an IP literal. Unless they are put back,
  // "[::1]:80" would turn into "::1:80", where the port cannot be told from the address.
  const bool bracketed = uri.hostData.ip6 != nullptr || range_text(uri.hostData.ipFuture).size() > 0;
  std::string server = std::string(range_text(uri.scheme)) + "://";
  server += bracketed ? fmt::format("[{}]", host) : std::string(host);
  const std::string_view port = range_text(uri.portText);
  if (!port.empty()) {
    server += ':';
    server += port;
  }
  return RepositoryUrl{std::move(server), std::string(name)};
}

std::string_view strip_url_scheme(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  const size_t separator = url.find("://");
  if (separator != std::string_view::npos) url.remove_prefix(separator + 3);
  return url;
}

Result<bool, error_set::InternalOnlyError> shared_store_remote_matches(const std::optional<std::string>& shared_remote,
                                                                      const std::optional<std::string>& repository_remote) {
  if (!shared_remote) return std::unexpected(internal_error("No shared store remote URL"));
  if (!repository_remote) return std::unexpected(internal_error("No repository remote URL"));
  // Compares exact characters, so a difference in letter case, port or user info makes two remotes
  // differ.
  return strip_url_scheme(*shared_remote) == strip_url_scheme(*repository_remote);
}

std::string redact_url_user_info(std::string_view url) {
  const size_t separator = url.find("://");
  const size_t authority = separator == std::string_view::npos ? 0 : separator + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)) + "<redacted>" + std::string(url.substr(at));
}

}  // namespace vesk::revision
