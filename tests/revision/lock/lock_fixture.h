// Helpers of the lock tests: a log sink and an event sink, and repositories over a temporary working
// tree whose current (and staged) states hold the files a test adds, connected to the lock service
// double.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/filter/filter.h"
#include "revision/lock/lock_client.h"
#include "revision/lock/lock_events.h"
#include "revision/state/store_state.h"
#include "vesk/events.h"
#include "lock_service_double.h"
#include "../branch/branch_fixture.h"
#include "../state/state_fixture.h"
#include "../util/temp_dir.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {

// One event of the lock operations as the caller saw it.
struct SeenLockEvent {
  // Fields that an event type does not carry keep these defaults, so whole events can be compared:
  // a list event has an empty path, a path event has count 0.
  uint32_t type = 0;
  uint64_t count = 0;
  uint8_t unaffected = 0;
  std::string path;
  friend bool operator==(const SeenLockEvent&, const SeenLockEvent&) = default;
};

// GoogleTest prints mismatching events through this operator. The flag is converted to int because
// a uint8_t would be streamed as a character.
inline std::ostream& operator<<(std::ostream& out, const SeenLockEvent& event) {
  return out << "{" << event.type << " " << event.count << " " << int(event.unaffected) << " '" << event.path << "'}";
}

inline SeenLockEvent list_event(uint32_t type, uint64_t count, uint8_t unaffected) {
  return SeenLockEvent{type, count, unaffected, {}};
}
inline SeenLockEvent path_event(uint32_t type, std::string path) { return SeenLockEvent{type, 0, 0, std::move(path)}; }

// Owns copies of the texts, since the log hook receives only string views.
struct SeenLog {
  uint32_t level = 0;
  std::string target;
  std::string message;
};

// Collects the events and log records of the test's calls.
class LockSinks {
 public:
  LockSinks() {
    // The instance is set before the hooks are installed because both hooks dereference it. The
    // hooks and the instance are global, so only one LockSinks may be alive at a time.
    instance() = this;
    base::set_call_event_sender(&record_event);
    previous_level_ = base::log_level();
    base::set_log_level(base::LogLevel::Debug);
    base::set_log_sink(&record_log);
  }
  ~LockSinks() {
    // The hooks are removed before the instance is cleared; in the opposite order an event
    // arriving in between would dereference null.
    base::set_log_sink(nullptr);
    base::set_log_level(previous_level_);
    base::set_call_event_sender(nullptr);
    instance() = nullptr;
  }

  // Returns a copy made under the lock, so the caller can inspect it while further events arrive.
  std::vector<SeenLockEvent> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  bool logged(uint32_t level, std::string_view message) {
    std::lock_guard guard(mutex_);
    // The message must match in full, not in part, so counts inside the text are checked as well.
    return std::any_of(logs_.begin(), logs_.end(),
                       [&](const SeenLog& log) { return log.level == level && log.message == message; });
  }
  bool logged_under(std::string_view target, std::string_view message) {
    std::lock_guard guard(mutex_);
    return std::any_of(logs_.begin(), logs_.end(),
                       [&](const SeenLog& log) { return log.target == target && log.message == message; });
  }

 private:
  // The hooks are static and receive no object, so this is how they reach the live sink. It is
  // null outside a LockSinks' lifetime.
  static LockSinks*& instance() {
    static LockSinks* current = nullptr;
    return current;
  }
  static void record_event(const VeskEvent& event, std::shared_ptr<const void>) {
    SeenLockEvent seen;
    seen.type = event.type;
    switch (event.type) {
      case VESK_EVENT_LOCK_FILE_ACQUIRE_FIRST:
      case VESK_EVENT_LOCK_FILE_RELEASE_FIRST: {
        auto data = vesk_test::event_payload<LockPathListEventData>(event);
        // A list event fills only the count and the flag; its paths arrive as separate events.
        seen.count = data.count;
        seen.unaffected = data.unaffected;
        break;
      }
      case VESK_EVENT_LOCK_FILE_ACQUIRE_LAST:
      case VESK_EVENT_LOCK_FILE_RELEASE_LAST: {
        auto data = vesk_test::event_payload<LockPathEventData>(event);
        // The payload gives a pointer and a length, so the text is copied out before the hook
        // returns.
        seen.path.assign(data.path.ptr, data.path.len);
        // The length excludes a terminator that must still be there: for "b.txt" the length is 5
        // and byte 5 has to be zero.
        EXPECT_EQ(data.path.ptr[data.path.len], '\0');
        break;
      }
      case VESK_EVENT_PATH_FILTERED: {
        auto data = vesk_test::event_payload<VeskPathFilteredEventData>(event);
        seen.path.assign(data.path.ptr, data.path.len);
        break;
      }
      // Other event types are dropped before anything is stored, so the exact lists the tests
      // expect cover just the lock and path filter events.
      default: return;
    }
    // The payload is decoded before locking; the mutex is held only for the append.
    std::lock_guard guard(instance()->mutex_);
    instance()->events_.push_back(std::move(seen));
  }
  static void record_log(uint32_t level, std::string_view target, std::string_view message) {
    std::lock_guard guard(instance()->mutex_);
    instance()->logs_.push_back(SeenLog{level, std::string(target), std::string(message)});
  }

  std::mutex mutex_;
  std::vector<SeenLockEvent> events_;
  std::vector<SeenLog> logs_;
  base::LogLevel previous_level_ = base::LogLevel::None;
};

// A repository over in-memory stores with the temporary directory as its working tree, on branch
// `kBranch` ("main"), connected to the fake lock service (or offline).
class LockTest : public BranchTest {
 protected:
  void SetUp() override {
    // The names are mapped first so that a test can ask for "feature". `base` comes next because
    // `states` is derived from it, and the anchored branch is the one an empty branch argument
    // resolves to.
    put_mapping("main", kBranch);
    put_mapping("feature", kFeature);
    base = repo(false);
    states = repository_states(base);
    ASSERT_TRUE(run(store_current_anchor_branch(base, kBranch)));
  }

  RepositoryRef repo(bool connected = true) {
    // Offline unless asked otherwise. Connected contexts all share one connection, so its counters
    // add up over every call of a test.
    ConnectionState state = connection_state::Offline{};
    if (connected) state = connection_state::Connected{lock_connection};
    RepositoryContext built = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                     std::move(state), filters, true);
    // The write token is taken on the first call and reused afterwards, so all contexts of a test
    // carry the same one.
    if (!token) token = run(acquire_write_token(token_dir.path()));
    built = with_write_token(std::move(built), token);
    return std::make_shared<RepositoryContext>(std::move(built));
  }

  // Adds the files (paths with "/" between components) to `state`, directories as needed.
  void add_files(const StateRef& state, const std::vector<std::string>& paths) {
    // The empty path maps to the root, which gives top-level files their parent. The map lasts for
    // one call and knows only the directories made in it, so files that share a directory belong
    // in the same call.
    std::map<std::string, NodeId> directories{{"", kRootNode}};
    for (const std::string& path : paths) {
      std::string parent_path;
      size_t start = 0;
      // Walks the directories from the outside in. For "a/b/c" the first pass handles name "a" as
      // directory "a", the second name "b" as directory "a/b" with parent "a", and "c" remains as
      // the file name.
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
        const std::string name = path.substr(start, slash - start);
        const std::string directory = path.substr(0, slash);
        // Paths with a common directory reuse its node: 250 files below "dir" create that
        // directory once.
        if (!directories.contains(directory)) {
          auto made = run(create_node(state, *states, directory_record(name), name, directories[parent_path]));
          ASSERT_TRUE(made.has_value()) << path;
          directories[directory] = *made;
        }
        parent_path = directory;
        start = slash + 1;
      }
      const std::string name = path.substr(start);
      ASSERT_TRUE(run(create_node(state, *states, file_record(name, 1), name, directories[parent_path])).has_value())
          << path;
    }
  }

  // A state holding `paths`, made the current anchor.
  void make_current(const std::vector<std::string>& paths) {
    auto state = new_empty_state();
    add_files(state, paths);
    // The state has to be stored first, because the anchor refers to it by the address that
    // storing returns.
    auto address = run(store_revision_state(state, states));
    ASSERT_TRUE(address.has_value());
    ASSERT_TRUE(run(store_current_anchor(base, *address)));
  }
  void make_staged(const std::vector<std::string>& paths) {
    // The staged state starts empty and does not build on the current one, so a test must list the
    // files it wants to keep along with the new ones.
    auto state = new_empty_state();
    add_files(state, paths);
    auto address = run(store_revision_state(state, states));
    ASSERT_TRUE(address.has_value());
    ASSERT_TRUE(run(store_staged_anchor(base, *address)));
  }

  // Turns a repository path into the form callers pass in, located below the working tree's
  // directory.
  std::string in_tree(std::string_view path) const { return (tree.path() / path).string(); }

  static inline const base::Id16 kBranch = id_of(0x42);
  static inline const base::Id16 kFeature = id_of(0x43);
  TempDir tree;
  // Handed to each context as a shared pointer, so an exclusion a test adds applies to the
  // repositories it builds.
  std::shared_ptr<FilterPair> filters = std::make_shared<FilterPair>();
  std::shared_ptr<FakeLockClient> service = std::make_shared<FakeLockClient>();
  // Built from `service`, which therefore has to be declared before it.
  std::shared_ptr<FakeLockConnection> lock_connection = std::make_shared<FakeLockConnection>(service);
  RepositoryRef base;
  StateRepositoryRef states;
  // Declared last, so it is destroyed first among these members and the global hooks are gone
  // before the rest of the fixture is torn down.
  LockSinks sinks;
};

// Yields a text for success as well, so it can be streamed into an assertion whichever way the
// result went. For an error it is the display text only, without the trace messages.
template <class T, class E>
std::string display_of(const Result<T, E>& result) {
  if (result) return "<success>";
  std::string text;
  error_set::write_display(text, result.error());
  return text;
}

}  // namespace vesk::revision::testing
