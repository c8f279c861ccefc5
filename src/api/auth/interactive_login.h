// What the interactive login does outside the library: open the login page in the user's browser,
// and pace the polls of the login session. Both are replaceable so that a host's tests (and ours)
// can run a login without a browser and without its waits. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vesk::api {

// Opens `url` in the user's browser; the failure's text when it could not.
using BrowserOpener = std::function<std::optional<std::string>(const std::string& url)>;

struct InteractiveLoginHooks {
  BrowserOpener open_browser;  // empty: the system's opener
  std::chrono::milliseconds poll_wait{5000};
  int max_polls = 30;
};

// Replaces the hooks; `InteractiveLoginHooks{}` restores the defaults.
void set_interactive_login_hooks(InteractiveLoginHooks hooks);

// The system's opener: runs "xdg-open" with the URL as its only argument (no shell sees it), for
// http and https URLs only.
std::optional<std::string> open_url_in_browser(const std::string& url);

}  // namespace vesk::api
