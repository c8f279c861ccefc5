/*
 * Exercises the search for a revision by the first hex digits of its signature, at three levels:
 * comparing digits, walking one branch from its head, and trying branch after branch.
 * search_branch_by_signature_prefix reports why a branch gave nothing, while
 * find_revision_by_signature_prefix goes through the given branch, the other local ones and
 * finally those the server lists, and reduces their failures to one message. The order and number
 * of searches are read from the requests that the fake server records.
 */
#include "revision/history/signature_prefix_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "error_set/debug_text.h"
#include "history_fixture.h"
#include "revision/branch/branch_heads.h"

namespace vesk::revision::testing {
namespace {

const base::Id16 kGiven = id_of(0x42);
const base::Id16 kOther = id_of(0x43);
const base::Id16 kServerOnly = id_of(0x44);

// Turns a result into one comparable string. The message of the error's source comes first, the
// error's own text serves when it has no source, and a success gives a marker that no expected
// message equals.
template <class T>
std::string message_of(const FindResult<T>& result) {
  if (result) return "<success>";
  const auto& source = result.error().inner.source();
  return source ? error_set::display_string(*source) : std::string(result.error().inner.text());
}

std::string hex_prefix(const base::Address& address, size_t digits) {
  return base::address32_to_hex_string(address).substr(0, digits);
}

class SignaturePrefix : public HistoryTest {
 protected:
  // A local branch named `name` whose head is `head`.
  void local_branch(std::string_view name, const base::Id16& id, const RevisionItem& head) {
    keep_locally({head});
    put_mapping(name, id);
    // A failed ASSERT leaves just this helper, not the calling test, which would go on without the
    // head.
    ASSERT_TRUE(run(store_branch_head(repository(), id, head.signature, false)));
  }
  // Counts the server requests that name the branch by id, which shows how often it was searched.
  size_t searches_of(const base::Id16& branch) const {
    return static_cast<size_t>(std::count_if(server->requests.begin(), server->requests.end(),
                                             [&](const BranchSelector& s) { return s.id == branch; }));
  }
};

TEST_F(SignaturePrefix, ThePrefixIsCheckedBeforeAnythingIsRead) {
  // A signature is 32 bytes, or 64 hex digits, so 0 and 65 are the nearest lengths outside the
  // accepted range.
  for (const std::string& prefix : {std::string(), std::string(65, 'a')}) {
    auto searched = run(search_branch_by_signature_prefix(std::nullopt, repository(), prefix, kGiven));
    EXPECT_EQ(message_of(searched), prefix.empty() ? kSignatureTooShort : kSignatureTooLong);
  }
  // No reads of the mutable store means the length check ran before the branch head was looked up.
  EXPECT_EQ(mutable_store->gets, 0);
  EXPECT_TRUE(server->requests.empty());
}

TEST_F(SignaturePrefix, DigitsMatchWithoutRegardToCaseAndOnlyAsAPrefix) {
  base::Address signature;
  signature.bytes[0] = 0xAB;
  signature.bytes[1] = 0xC0;
  signature.bytes[31] = 0x0F;
  EXPECT_TRUE(signature_hex_starts_with(signature, "abc0"));
  EXPECT_TRUE(signature_hex_starts_with(signature, base::address32_to_hex_string(signature)));
  // The digits begin with abc0: "abd" differs at the third, and "bc" occurs in them but not at the
  // start. The last case has 65 digits, one more than there are to compare.
  EXPECT_FALSE(signature_hex_starts_with(signature, "abd"));
  EXPECT_FALSE(signature_hex_starts_with(signature, "bc"));
  EXPECT_FALSE(signature_hex_starts_with(signature, base::address32_to_hex_string(signature) + "0"));

  // Searched in upper case, a revision is found by the lower-case digits of its signature.
  auto line = history_line({3, 2, 1});
  keep_locally(line);
  ASSERT_TRUE(run(store_branch_head(repository(), kGiven, line[0].signature, false)));
  std::string wanted = hex_prefix(line[1].signature, 10);
  // The parameter is unsigned char because toupper is undefined for negative values other than
  // EOF.
  std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::toupper(c); });
  auto found = run(search_branch_by_signature_prefix(std::nullopt, repository(true, Remote::Offline), wanted, kGiven));
  ASSERT_TRUE(found) << describe(found);
  EXPECT_EQ(*found, line[1].signature);

  // The match is second from the head, so a limit of 1 is used up on line[0] and the search
  // reports the limit instead of a missing revision.
  auto limited = run(search_branch_by_signature_prefix(1, repository(true, Remote::Offline), wanted, kGiven));
  EXPECT_EQ(message_of(limited), kSearchLimitReached);
}

TEST_F(SignaturePrefix, OtherLocalBranchesAreSearchedAfterTheGivenOneWhichIsNotSearchedTwice) {
  const auto given = revision_item(1, base::Address{});
  const auto other = revision_item(7, base::Address{});
  local_branch("given", kGiven, given);
  local_branch("other", kOther, other);
  const std::string prefix = hex_prefix(other.signature, 12);
  auto found = run(find_revision_by_signature_prefix(std::nullopt, repository(), prefix, kGiven));
  ASSERT_TRUE(found) << describe(found);
  EXPECT_EQ(*found, other.signature);
  // The given branch is also among the local branches, so a count of 2 would mean that the second
  // pass did not skip it.
  EXPECT_EQ(searches_of(kGiven), 1u);
  EXPECT_EQ(searches_of(kOther), 1u);
}

TEST_F(SignaturePrefix, BranchesOnlyTheServerListsAreSearchedLast) {
  const auto local = revision_item(1, base::Address{});
  const auto remote = revision_item(9, base::Address{});
  local_branch("given", kGiven, local);
  // The revision is held locally but no local branch name leads to it, so it can be reached only
  // through the server's branch list.
  keep_locally({remote});
  BranchSummary listed;
  listed.id = kServerOnly;
  server->listing = {listed};
  // The listing supplies no more than the branch id; its head comes from this lookup by id.
  server->by_id[kServerOnly] = RemoteBranchInfo{kServerOnly, remote.signature, base::Address{}, false};

  auto found = run(find_revision_by_signature_prefix(std::nullopt, repository(), hex_prefix(remote.signature, 12),
                                                     base::Id16{}));
  ASSERT_TRUE(found) << describe(found);
  EXPECT_EQ(*found, remote.signature);

  // Nothing matches, or the prefix is refused in every branch: nothing is found.
  for (const std::string& prefix : {std::string(64, 'f'), std::string(65, 'a')}) {
    // The 65-digit prefix gives the general message here, not kSignatureTooLong as in the search
    // of a single branch.
    auto none = run(find_revision_by_signature_prefix(std::nullopt, repository(), prefix, kGiven));
    EXPECT_EQ(message_of(none), kNoRevisionFound);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
