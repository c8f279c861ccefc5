// Finding one revision backwards from the head of the working copy's branch: the newest whose
// metadata carries a key (with a given text value, or any value), or the one with a revision
// number. The caller always hears of the outcome as one find event, and every failure is reported
// with code -1 whatever its kind.
#include <optional>
#include <string>
#include <utility>

#include "api/frame/c_values.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/revision_bodies.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/history/find_revision.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

constexpr std::string_view kFindTarget = "vesk_revision::find";
constexpr std::string_view kNothingToFind = "no revision specified";

struct FindCriterion {
  std::string key;  // empty: by number
  std::optional<std::string> value;
  uint64_t number = 0;
};

// The failure as the caller sees it: code -1 and the display of an `Internal` error, the newest
// context message before the cause's own text.
template <class E>
CallOutcome find_failure(const error_set::Traced<E>& error) {
  std::string message;
  if (error.inner.kind() == error_set::ErrorKind::Internal) {
    error_set::write_display(message, error);
  } else {
    error_set::write_newest_context(message, error.trace);
    error.inner.value().write_display(message);
  }
  return CallOutcome::failure(-1, message, CallOutcome::trace_lines(error.trace));
}

void send_found(const base::Address& revision) {
  send_record_event(VESK_EVENT_REVISION_FIND, VeskRevisionFindEventData{c_address_of(revision)});
}

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

revision::RevisionMatcher metadata_matcher(const FindCriterion& criterion) {
  return [key = criterion.key, value = criterion.value](const revision::State& state,
                                                        const revision::MetadataBlob* metadata) {
    if (metadata == nullptr) return revision::SearchVerdict::Continue;
    auto stored = revision::metadata_blob_get_str(*metadata, key);
    if (!stored) return revision::SearchVerdict::Continue;
    const std::string address = hex(revision::revision_state_address(state));
    if (value) {
      if (*stored != *value) return revision::SearchVerdict::Continue;
      VESK_LOG_DEBUG(kFindTarget, "Metadata match {} = {} for revision {}", key, *value, address);
    } else {
      VESK_LOG_DEBUG(kFindTarget, "Metadata match key = {} for revision {}", key, address);
    }
    return revision::SearchVerdict::Match;
  };
}

asio::awaitable<CallOutcome> find_in(revision::RepositoryRef repository, FindCriterion criterion) {
  if (criterion.key.empty() && criterion.number == 0) {
    VESK_LOG_WARN("vesk::revision", "Nothing to find - specify metadata or revision number");
    co_return CallOutcome::failure(-1, kNothingToFind);
  }
  auto anchor = co_await revision::load_current_anchor(repository);
  if (!anchor) {
    co_return find_failure(error_set::add_context(std::move(anchor.error()), "deserializing current anchor"));
  }
  const revision::SearchStart start{anchor->branch, base::Address{}};
  revision::FindResult<base::Address> found;
  if (!criterion.key.empty()) {
    VESK_LOG_DEBUG(kFindTarget, "Find revision where {} = {}", criterion.key, criterion.value.value_or("<None>"));
    auto searching = revision::search_branch_history(repository, start, std::nullopt, true, metadata_matcher(criterion));
    found = co_await std::move(searching);
  } else {
    found = co_await revision::find_revision(repository, start, criterion.number);
  }
  if (!found) {
    send_found(base::Address{});
    co_return find_failure(found.error());
  }
  send_found(*found);
  co_return CallOutcome::success();
}

}  // namespace

asio::awaitable<CallOutcome> revision_find(OperationCall& call, const VeskRevisionFindArgs& args) {
  FindCriterion criterion{text_of(args.key), std::nullopt, args.number};
  std::string value = text_of(args.value);
  if (!value.empty()) criterion.value = std::move(value);
  RepositoryOperation operation = [criterion = std::move(criterion)](revision::RepositoryRef repository) {
    return find_in(std::move(repository), criterion);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
