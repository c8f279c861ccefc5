// The interactive login: a login session at the authentication service of the remote's server, the
// login page shown to the user (in the browser, or handed to the caller), the session polled until
// it yields the user token, and the token checked and stored. Tokens never reach a log line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>

#include "api/auth/auth_bodies.h"
#include "api/auth/auth_endpoint.h"
#include "api/auth/interactive_login.h"
#include "api/auth/login_steps.h"
#include "api/context/execution_context.h"
#include "api/frame/record_text.h"
#include "base/log/log.h"
#include "base/random_name.h"
#include "base/runtime/blocking.h"
#include "base/url_for_log.h"
#include "credential/user_tokens.h"
#include "error_set/boundary/origin_positions.h"
#include "error_set/debug_text.h"
#include "error_set/traced_text.h"
#include "transport/auth/auth_provider_registry.h"

extern char** environ;

namespace vesk::api {
namespace {

std::mutex& hooks_mutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

InteractiveLoginHooks& hooks() {
  static InteractiveLoginHooks* current = new InteractiveLoginHooks();
  return *current;
}

InteractiveLoginHooks current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks();
}

std::unexpected<error_set::Traced<LoginError>> login_error(std::string_view text) {
  return std::unexpected(error_set::internal_from_text<LoginError>(text, error_set::kLoginErrorPosition));
}

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Shows the login page: to the caller as an event, or in the browser.
asio::awaitable<LoginResult<void>> show_login_page(const std::string& login_url, bool no_browser,
                                                   const InteractiveLoginHooks& hooks) {
  if (no_browser) {
    auto text = std::make_shared<OwnedText>(login_url);
    send_record_event(VESK_EVENT_AUTH_LOGIN_ADDRESS, text->c_string(), text);
    co_return LoginResult<void>{};
  }
  BrowserOpener opener = hooks.open_browser ? hooks.open_browser : BrowserOpener(&open_url_in_browser);
  auto opening = base::run_blocking([opener, login_url] { return opener(login_url); });
  std::optional<std::string> failure = co_await std::move(opening);
  if (failure) {
    co_return std::unexpected(error_set::trace_error_with_message<LoginError>(
        error_set::StringError(std::move(*failure)), "opening authentication URL"));
  }
  co_return LoginResult<void>{};
}

// Polls the session until it yields the user token, at most `max_polls` times.
asio::awaitable<LoginResult<transport::auth::AuthUserToken>> poll_session(transport::auth::AuthProvider& provider,
                                                                          const std::string& auth_url,
                                                                          const std::string& client_state,
                                                                          const std::string& session_code,
                                                                          const InteractiveLoginHooks& hooks) {
  for (int polls = 0; polls < hooks.max_polls; ++polls) {
    auto polling = provider.get_auth_session(auth_url, client_state, session_code, running_call_id());
    auto polled = co_await std::move(polling);
    if (!polled) co_return login_failed(std::move(polled), "polling auth session");
    if (*polled) co_return std::move(**polled);
    VESK_LOG_DEBUG(kLoginLogTarget, "Got: None from poll_auth_session");
    auto waiting = pause(hooks.poll_wait);
    co_await std::move(waiting);
  }
  co_return login_error("Timeout");
}

asio::awaitable<LoginResult<void>> run_interactive_login(std::string remote_url, bool no_browser) {
  const InteractiveLoginHooks hooks = current_hooks();
  VESK_LOG_DEBUG(kLoginLogTarget, "Interactive login with remote {}", base::url_for_log(remote_url));
  auto finding = find_login_target(remote_url, std::string());
  VESK_CO_TRY(target, co_await std::move(finding));
  if (target.auth_url.empty()) co_return login_error("No authentication configured on server");
  auto provider = transport::auth::find_auth_provider(target.auth_url);
  if (!provider) co_return login_failed(std::move(provider), "finding authentication handler");

  VESK_LOG_DEBUG(kLoginLogTarget, "Login on web with auth {} no_browser {}",
                 base::url_for_log(target.auth_url), no_browser);
  const std::string client_state = base::random_uuid_text();
  VESK_LOG_DEBUG(kLoginLogTarget, "ClientState {}", client_state);
  VESK_LOG_DEBUG(kLoginLogTarget, "Authenticating using {}", base::url_for_log(target.auth_url));
  auto starting = (*provider)->start_auth_session(target.auth_url, client_state, running_call_id());
  auto session = co_await std::move(starting);
  if (!session) co_return login_failed(std::move(session), "starting auth session");
  VESK_LOG_DEBUG(kLoginLogTarget, "Got: '{} / {}' from service", session->login_url, session->session_code);

  auto showing = show_login_page(session->login_url, no_browser, hooks);
  auto shown = co_await std::move(showing);
  if (!shown) co_return std::unexpected(std::move(shown.error()));
  auto polling = poll_session(**provider, target.auth_url, client_state, session->session_code, hooks);
  VESK_CO_TRY(token, co_await std::move(polling));

  VESK_CO_TRY(domains, checked_domains(token.token, target.audience_url));
  VESK_LOG_DEBUG(kLoginLogTarget, "Auth successful");
  auto storing = credential::store_user_token(target.auth_url, token.user_id, std::move(token.token), std::move(domains));
  auto stored = co_await std::move(storing);
  if (!stored) co_return login_failed(std::move(stored), "storing user token");
  if (token.refresh_token) {
    auto storing_refresh = credential::store_refresh_token(target.auth_url, token.user_id, std::move(*token.refresh_token));
    auto refresh = co_await std::move(storing_refresh);
    if (!refresh) {
      VESK_LOG_DEBUG(kLoginLogTarget, "Failed to store refresh token for {}: {}", token.user_id,
                     error_set::traced_to_string(refresh.error()));
    }
  }
  VESK_LOG_DEBUG(kLoginLogTarget, "Auth with {} successful, identity {}",
                 base::url_for_log(target.auth_url), token.user_id);
  co_return LoginResult<void>{};
}

}  // namespace

void set_interactive_login_hooks(InteractiveLoginHooks replacement) {
  std::lock_guard lock(hooks_mutex());
  hooks() = std::move(replacement);
}

std::optional<std::string> open_url_in_browser(const std::string& url) {
  // The URL comes from the server: only a web address is handed on, so that it can neither open a
  // local file nor be read as an option of the opener.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return "not a web address";
  std::string program = "xdg-open";
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::string("cannot run xdg-open: ") + std::strerror(spawned);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waiting for xdg-open: ") + std::strerror(errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "xdg-open could not open the page";
  return std::nullopt;
}

asio::awaitable<CallOutcome> auth_login_interactive(OperationCall& call, const VeskAuthLoginInteractiveArgs& args) {
  std::string remote_url = text_of(args.remote_url);
  if (remote_url.empty()) {
    auto reading = configured_remote_url(std::filesystem::path(std::string(call.context.args().repository_path())));
    remote_url = co_await std::move(reading);
  }
  auto running = run_interactive_login(std::move(remote_url), args.no_browser != 0);
  auto login = co_await std::move(running);
  co_return CallOutcome::from_result(login);
}

}  // namespace vesk::api
