// The revision-tree errors and the name shown for a stored user.
#include <gtest/gtest.h>

#include <vector>

#include "api/auth/auth_events.h"
#include "api/relay/relay_report.h"
#include "api/revision_tree/tree_errors.h"
#include "error_set/traced_text.h"

namespace vesk::api {
namespace {

using namespace error_set;

// Takes whatever write_display accepts, so the tests can pass traced errors of different kinds.
std::string display_of(const auto& error) {
  std::string text;
  write_display(text, error);
  return text;
}

TEST(TreeErrors, UnnamedNodeIsAnInvalidArgument) {
  const auto error = node_path_unnamed_error<TreeLoadError>();
  EXPECT_EQ(error.inner.code(), 1);
  EXPECT_EQ(display_of(error), "invalid arguments: node id does not resolve to a named node");
  // The single location is the one recorded when the error was made.
  EXPECT_EQ(error.trace.locations.size(), 1u);
}

// NotFound and PayloadNotFound have a counterpart among the load errors: they keep their code,
// text and trace. Other kinds, here InvalidArguments and NodeNotFound, become code -1, with the
// old text behind "State::deserialize: " and a trace whose one frame carries that same context.
TEST(TreeErrors, StateErrorsKeepOnlyTheLoadKinds) {
  const base::Address address{};
  struct Case {
    Traced<StateError> error;
    int32_t code;
    bool wrapped;
  };
  std::vector<Case> cases;
  cases.push_back({new_traced<StateError>(NotFound{}), 13, false});
  cases.push_back({new_traced<StateError>(PayloadNotFound{address}), 4, false});
  cases.push_back({new_traced<StateError>(InvalidArguments{"bad block"}), -1, true});
  cases.push_back({new_traced<StateError>(NodeNotFound{}), -1, true});
  for (auto& c : cases) {
    // The text and the frame count must be read before the error is moved into the mapping below,
    // which is also why the loop variable is not const.
    const std::string state_text = display_of(c.error);
    const size_t frames = c.error.trace.locations.size();
    const auto mapped = map_state_error_to_tree_load_error(std::move(c.error));
    EXPECT_EQ(mapped.inner.code(), c.code) << state_text;
    if (c.wrapped) {
      EXPECT_EQ(display_of(mapped), "State::deserialize: " + state_text);
      ASSERT_EQ(mapped.trace.locations.size(), 1u);
      EXPECT_EQ(mapped.trace.locations[0].context.view(), "State::deserialize");
    } else {
      EXPECT_EQ(display_of(mapped), state_text);
      EXPECT_EQ(mapped.trace.locations.size(), frames);
    }
  }
}

// Only the two names vary. The user id stays "u-1", so a fallback to it is recognisable, and the
// token holds a text of its own that would break the comparison if it were ever shown.
credential::ParsedUserToken identity(const char* name, const char* preferred) {
  return credential::ParsedUserToken{.user_id = "u-1", .name = name, .token = "eyJ.secret-token.sig",
                                     .preferred_username = preferred, .expires_at = 1000,
                                     .service_account = false};
}

TEST(UserDisplayName, PrefersThePreferredNameThenTheNameThenTheId) {
  struct Case {
    credential::ParsedUserToken identity;
    const char* display;
  };
  const std::vector<Case> cases = {
      {identity("Ann", "annie"), "annie"},
      {identity("Ann", ""), "Ann"},
      {identity("", ""), "u-1"},
      {identity("", "annie"), "annie"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_display_name(c.identity), c.display);
}

TEST(RelayReport, BranchArchiveCodesFollowTheVariantTable) {
  // The position in the list is the variant index: index 14 gives 26 and index 20 gives 103.
  // Inserting or reordering a variant shifts the codes behind it, so this list has to move along
  // with it.
  const std::vector<int32_t> expected = {101, 102, -1, -1, -1, 1, -1, 101, 101, 101, 3,
                                         101, 101, -1, 26, 1,  1, -1, 2,   4,   103, 5};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(branch_archive_error_code(i), expected[i]) << i;
  // The table has 22 entries, so 22 is the first index past its end. The answer there is -1, which
  // some valid indices give as well, so -1 alone does not reveal a bad index.
  EXPECT_EQ(branch_archive_error_code(22), -1);
  EXPECT_EQ(branch_archive_error_code(1000), -1);
}

}  // namespace
}  // namespace vesk::api
