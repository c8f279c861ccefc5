#include "transport/grpc/environment_text.h"

#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "base/url_for_log.h"
#include "error_set/debug_text.h"

namespace vesk::transport::grpc {
namespace {

void append_url(std::string& out, std::string_view name, const std::optional<std::string>& url) {
  out += name;
  out += ": ";
  if (!url) {
    out += "None";
    return;
  }
  out += "Some(";
  error_set::append_debug_quoted(out, base::url_for_log(*url));
  out += ')';
}

template <class T>
std::string optional_text(const std::optional<T>& value, std::string_view wrapper = {}) {
  if (!value) return "None";
  if (wrapper.empty()) return fmt::format("Some({})", *value);
  return fmt::format("Some({}({}))", wrapper, *value);
}

}  // namespace

std::string environment_debug_text(const EnvironmentInfo& environment) {
  std::string out = "EnvironmentConfig { endpoint: ";
  if (environment.has_endpoint) {
    out += "Some(Endpoint { ";
    append_url(out, "auth_url", environment.auth_url);
    append_url(out, ", repository_url", environment.repository_url);
    append_url(out, ", storage_url", environment.storage_url);
    append_url(out, ", revision_url", environment.revision_url);
    append_url(out, ", lock_url", environment.lock_url);
    append_url(out, ", notification_url", environment.notification_url);
    out += " })";
  } else {
    out += "None";
  }
  out += ", config: ";
  if (environment.config) {
    out += fmt::format("Some(EnvironmentServerConfig {{ max_query_batch: {}, compression_mode: {} }})",
                       optional_text(environment.config->max_query_batch),
                       optional_text(environment.config->compression_mode, "CompressionMode"));
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

}  // namespace vesk::transport::grpc
