/*
 * Searches a branch's history backwards from a start revision over fake local and server stores,
 * and checks where the search stops, how many revisions it examines and what it logs. Each test
 * builds a chain of state headers, newest first, keeps it locally or offers it through the
 * server's listing, and starts from a branch id and a signature. Searches by number go through
 * find_revision, the others through search_branch_history with a matcher that answers continue,
 * match or abort. The recording matcher appends to `asked` for the whole test, so a test that
 * searches again clears it before comparing.
 */
#include "revision/history/find_revision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_set/debug_text.h"
#include "history_fixture.h"
#include "revision/branch/branch_heads.h"
#include "revision/metadata/metadata_storage.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

const base::Id16 kBranch = id_of(0x42);

class FindRevision : public HistoryTest {
 protected:
  // The message of a find failure (an `Internal` made from text), else the kind's text.
  template <class T>
  static std::string message_of(const FindResult<T>& result) {
    if (result) return "<success>";
    const auto& source = result.error().inner.source();
    return source ? error_set::display_string(*source) : std::string(result.error().inner.text());
  }
  static std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

  // A matcher that records the revision numbers it is asked about and gives `verdict` for each.
  RevisionMatcher recording(SearchVerdict verdict) {
    // The matcher holds a pointer to the fixture and its own copy of the verdict, so it must not
    // outlive the test. It ignores the blob pointer and therefore works whether or not metadata is
    // loaded.
    return [this, verdict](const State& state, const MetadataBlob*) {
      asked.push_back(state_revision_number(state));
      return verdict;
    };
  }
  std::vector<uint64_t> asked;
};

TEST_F(FindRevision, ByNumberTheLineIsWalkedUntilTheNumberOrALowerOne) {
  // The numbers skip 6, which gives a number that is missing inside the line as well as ones above
  // and below it.
  const auto line = history_line({9, 8, 7, 5, 4});
  keep_locally(line);
  const SearchStart start{kBranch, line[0].signature};
  // The iteration count shows where the walk stopped. For 6 it examines 9, 8, 7 and 5, and 5 < 6
  // ends it after 4. For 10 the start itself is already lower, so it ends after 1. For 1 no
  // revision is lower, so all 5 are examined and the line runs out.
  struct Case {
    uint64_t number;
    std::optional<size_t> found;  // index into the line
    const char* logged;
  } cases[] = {
      {9, 0, "Found matching revision {} after 1 iterations"},
      {5, 3, "Found matching revision {} after 4 iterations"},
      {4, 4, "Found matching revision {} after 5 iterations"},
      {6, std::nullopt, "Found NO matching revision after 4 iterations"},
      {10, std::nullopt, "Found NO matching revision after 1 iterations"},
      {1, std::nullopt, "Found NO matching revision after 5 iterations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // A fresh capture for each case keeps the messages of an earlier search from satisfying the
    // checks of this one.
    LogCapture log;
    auto found = run(find_revision(repository(), start, c.number));
    std::string logged = c.logged;
    if (c.found) {
      ASSERT_TRUE(found) << describe(found);
      EXPECT_EQ(*found, line[*c.found].signature);
      // Only the messages for a match hold a placeholder, so it is filled in this branch alone.
      logged.replace(logged.find("{}"), 2, hex(*found));
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(message_of(found), kNoRevisionFound);
      EXPECT_EQ(found.error().inner.kind(), ErrorKind::Internal);
    }
    EXPECT_TRUE(log.contains("Find revision " + std::to_string(c.number)));
    EXPECT_TRUE(log.contains("Find start revision " + hex(line[0].signature)));
    EXPECT_TRUE(log.contains(logged)) << logged;
  }
  // Giving up below the number is logged as such; running off the first revision is not.
  LogCapture log;
  // The result was checked in the loop above; this run is repeated for its log lines. line[3] is
  // revision 5, the first one below 6.
  run(find_revision(repository(), start, 6));
  EXPECT_TRUE(log.contains("Revision number 5 less than search number 6 for revision " + hex(line[3].signature)));
  EXPECT_TRUE(log.contains("Revision " + hex(line[3].signature) + " does not match, abort search"));
}

TEST_F(FindRevision, TheLimitCountsTheRevisionsExaminedStartIncluded) {
  const auto line = history_line({4, 3, 2, 1});
  keep_locally(line);
  const SearchStart start{kBranch, line[0].signature};
  // Since the matcher never matches, only the limit can end this search: 4 and 3 are examined, 2
  // is not. The message differs from the one for a history that ran out, so callers can tell the
  // two apart.
  auto limited = run(search_branch_history(repository(), start, 2, false, recording(SearchVerdict::Continue)));
  EXPECT_EQ(message_of(limited), kSearchLimitReached);
  EXPECT_EQ(asked, (std::vector<uint64_t>{4, 3}));

  asked.clear();
  auto unlimited =
      run(search_branch_history(repository(), start, std::nullopt, false, recording(SearchVerdict::Continue)));
  EXPECT_EQ(message_of(unlimited), kNoRevisionFound);
  EXPECT_EQ(asked, (std::vector<uint64_t>{4, 3, 2, 1}));

  // A limit as long as the line still reaches its first revision.
  asked.clear();
  // Four revisions and a limit of 4 end together at revision 1, and the end of the history is what
  // gets reported, not the limit.
  auto exact = run(search_branch_history(repository(), start, 4, false, recording(SearchVerdict::Continue)));
  EXPECT_EQ(message_of(exact), kNoRevisionFound);

  asked.clear();
  // The abort verdict and the limit of 1 both fall on revision 4; the abort decides the message.
  auto abort = run(search_branch_history(repository(), start, 1, false, recording(SearchVerdict::Abort)));
  EXPECT_EQ(message_of(abort), kNoRevisionFound);
  EXPECT_EQ(asked, std::vector<uint64_t>{4});
}

// The walk status makes: along first parents to the branch point or the first merge revision.
TEST_F(FindRevision, ACallersPredicateSeesEachStateInTurn) {
  const auto base = history_line({2, 1});
  // The chain is 4, 3, 2, 1 with a second parent on 3. Nothing is stored at that second parent's
  // address, because the predicate only asks whether it is non-zero.
  const auto merge = revision_item(3, base[0].signature, address_of(0x77));
  const auto top = revision_item(4, merge.signature);
  keep_locally(base);
  keep_locally({merge, top});
  const base::Address branch_point = base[1].signature;
  RevisionMatcher point_or_merge = [&](const State& state, const MetadataBlob*) {
    const bool hit = revision_state_address(state) == branch_point || !is_zero_address(state_merge_parent(state));
    return hit ? SearchVerdict::Match : SearchVerdict::Continue;
  };
  auto found = run(search_branch_history(repository(), {kBranch, top.signature}, std::nullopt, false, point_or_merge));
  ASSERT_TRUE(found) << describe(found);
  EXPECT_EQ(*found, merge.signature);
  // Starting at 2, below the merge, the search passes 2 and matches 1 by its address.
  auto below =
      run(search_branch_history(repository(), {kBranch, base[0].signature}, std::nullopt, false, point_or_merge));
  ASSERT_TRUE(below) << describe(below);
  EXPECT_EQ(*below, branch_point);
}

TEST_F(FindRevision, AZeroStartTakesTheServersLatestThenThisRepositorysThenNone) {
  const auto line = history_line({3, 2, 1});
  keep_locally(line);
  // The server's latest is revision 3 and the stored head is revision 2, so the result shows which
  // of them supplied the start.
  server->by_id[kBranch] = RemoteBranchInfo{kBranch, line[0].signature, address_of(0x22), false};
  ASSERT_TRUE(run(store_branch_head(repository(), kBranch, line[1].signature, false)));
  const SearchStart from_latest{kBranch, base::Address{}};

  // A matcher that accepts the first revision it sees makes the search return its own starting
  // point.
  auto remote = run(search_branch_history(repository(), from_latest, 1, false, recording(SearchVerdict::Match)));
  ASSERT_TRUE(remote) << describe(remote);
  EXPECT_EQ(*remote, line[0].signature);

  for (Remote offline : {Remote::Offline, Remote::Failed}) {
    auto local =
        run(search_branch_history(repository(true, offline), from_latest, 1, false, recording(SearchVerdict::Match)));
    ASSERT_TRUE(local) << describe(local);
    EXPECT_EQ(*local, line[1].signature);
  }
  // A reachable server that does not know the branch must lead to the stored head too, just like
  // an unreachable one.
  server->by_id.erase(kBranch);
  auto unknown_remote =
      run(search_branch_history(repository(), from_latest, 1, false, recording(SearchVerdict::Match)));
  EXPECT_EQ(unknown_remote.value_or(base::Address{}), line[1].signature);

  asked.clear();
  LogCapture log;
  // This id has no head in either place, so the search ends normally with no revision examined and
  // the matcher never called.
  auto none = run(search_branch_history(repository(true, Remote::Offline), {id_of(0x43), base::Address{}}, std::nullopt,
                                        false, recording(SearchVerdict::Match)));
  EXPECT_EQ(message_of(none), kNoRevisionFound);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(log.contains("Found NO matching revision after 0 iterations"));
}

TEST_F(FindRevision, RevisionsNotHeldLocallyAreFetchedInOneListingBeforeTheyAreOpened) {
  const auto line = history_line({6, 5, 4, 3});
  keep_locally({line[0]});
  // The page is keyed by its first item, revision 5, which is the first one not held. It also
  // covers 4 and 3, so a second listing would show up in listing_starts().
  offer({line[1], line[2], line[3]});
  auto found = run(find_revision(repository(), {kBranch, line[0].signature}, 3));
  ASSERT_TRUE(found) << describe(found);
  EXPECT_EQ(*found, line[3].signature);
  EXPECT_EQ(listing_starts(), std::vector<base::Address>{line[1].signature});
}

TEST_F(FindRevision, ARevisionThatCannotBeOpenedEndsTheSearch) {
  // The parent address is non-zero but nothing is stored or offered for it. The matcher therefore
  // sees revision 2 before the step to its parent fails.
  const auto top = revision_item(2, address_of(0x0E));
  keep_locally({top});
  auto failed = run(search_branch_history(repository(), {kBranch, top.signature}, std::nullopt, false,
                                          recording(SearchVerdict::Continue)));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(trace_has(failed.error(), "deserializing state"));
  EXPECT_EQ(asked, std::vector<uint64_t>{2});
}

TEST_F(FindRevision, WithMetadataTheMatcherSeesTheBlobAndAnUnreadableOneFails) {
  MetadataBlob blob = new_metadata_buffer();
  metadata_blob_set_string(blob, "note", "hello");
  auto repo = repository();
  ContentObjectStore objects(state_content_access(repo));
  // The blob is stored first because its address becomes part of the header, and so of the
  // signature of `tagged`.
  const base::Address metadata = run(store_metadata_blob(objects, blob)).value();
  const auto tagged = revision_item(2, base::Address{}, base::Address{}, metadata);
  // The header itself is well formed and gets stored; only its metadata address leads nowhere.
  const auto broken = revision_item(3, tagged.signature, base::Address{}, address_of(0x0D));
  keep_locally({broken, tagged});

  std::vector<size_t> seen;
  RevisionMatcher sized = [&](const State&, const MetadataBlob* loaded) {
    // A null blob is recorded as 0, so a search that failed to pass the metadata would not compare
    // equal to the blob's size.
    seen.push_back(loaded ? loaded->size() : 0);
    return SearchVerdict::Match;
  };
  auto found = run(search_branch_history(repo, {kBranch, tagged.signature}, std::nullopt, true, sized));
  ASSERT_TRUE(found) << describe(found);
  EXPECT_EQ(seen, std::vector<size_t>{blob.size()});

  auto failed = run(search_branch_history(repo, {kBranch, broken.signature}, std::nullopt, true, sized));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(trace_has(failed.error(), "deserializing metadata"));
  // The count is still 1 from the first search: the metadata is loaded before the matcher is
  // asked, so the failure comes first.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace vesk::revision::testing
