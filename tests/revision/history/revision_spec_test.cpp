// Turning revision specifiers into signatures: full signatures, prefixes, branch heads and numbers,
// parent offsets, the choice between the local and the server's head, and the lookup events.
#include "revision/history/revision_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revision_lines.h"
#include "vesk/events.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

const base::Id16 kSpecMain = id_of(0x31);
const base::Id16 kSpecOther = id_of(0x32);

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// Resolves specifiers against one line of five revisions, where index i holds number 5 - i, so
// "@3" must give index 2.
class ResolveRevision : public RevisionLineTest {
 protected:
  void SetUp() override {
    line = store_line({{5, kSpecMain}, {4, kSpecMain}, {3, kSpecMain}, {2, kSpecMain}, {1, kSpecMain}});
    // The anchor is on 4 and the head on 5, so taking the one for the other would give a wrong
    // index. The anchor also sets the current branch, which specifiers such as "@3" leave unnamed.
    set_anchor(line[1].signature, kSpecMain);
    set_head(kSpecMain, line[0].signature);
    put_mapping("main", kSpecMain);
  }

  // By default the lookup uses local heads and an offline repository; tests that involve the
  // server pass both arguments.
  StateResult<base::Address> resolve(std::string text, HeadSource heads = HeadSource::Local,
                                     Remote remote = Remote::Offline) {
    return run(resolve_revision(RevisionLookup{std::nullopt, heads}, repository(true, remote), std::move(text)));
  }

  std::vector<RevisionItem> line;
};

TEST_F(ResolveRevision, SpecifierForms) {
  const std::string head = hex(line[0].signature);
  const std::string third = hex(line[2].signature);
  // An offset counts parent steps from the revision before it: a bare "~" is one step, "~0" none,
  // and "~+3" goes from 5 to 2, at index 3. A plus sign is also accepted in a number, and LATEST
  // and HEAD are matched without regard to case.
  struct Case {
    std::string text;
    size_t found;  // index into the line
  } cases[] = {
      {head, 0},
      {third, 2},
      {third.substr(0, 7), 2},
      {head.substr(0, 5) + "~", 1},
      {head.substr(0, 5) + "~0", 0},
      {head.substr(0, 5) + "~+3", 3},
      {"@LATEST", 0},
      {"@latest", 0},
      {"@HeAd", 0},
      {"@HEAD~2", 2},
      {"@3", 2},
      {"@+1", 4},
      {"main@LATEST", 0},
      {"main@4", 1},
      {base::id16_to_hex_string(kSpecMain) + "@2", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto resolved = resolve(c.text);
    ASSERT_TRUE(resolved) << describe(resolved);
    EXPECT_EQ(*resolved, line[c.found].signature);
  }
}

TEST_F(ResolveRevision, WhatNamesNoRevisionIsRevisionNotFoundNamingTheWholeText) {
  const std::string head = hex(line[0].signature);
  // The offsets mark the boundary: four steps from 5 reach revision 1, so "@LATEST~5" is the first
  // that goes too far. A signature is not accepted after a branch name, and 65 digits are one more
  // than a full signature has.
  const std::vector<std::string> cases = {
      head.substr(0, 5) + "~-1", head.substr(0, 5) + "~x", head.substr(0, 5) + "~1~1",
      head.substr(0, 5) + "~9",   // past the first revision
      "xyz", "",                  // not hexadecimal; an empty prefix
      "@", "main@", "main@" + head, "@LATEST~5",
      "nope@LATEST",              // an unknown branch
      "@99", "@0",                // numbers not on the branch
      std::string(65, 'a'),
      "12345",                    // digits alone are a prefix, and none matches
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto resolved = resolve(text);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().inner.kind(), ErrorKind::RevisionNotFound) << describe(resolved);
    // The message repeats the text as given, offset and branch included, not just the part that
    // failed.
    EXPECT_EQ(error_set::traced_to_string(resolved.error()), "revision not found: " + text);
  }
}

TEST_F(ResolveRevision, AFullSignatureIsTakenWithoutLookingItUp) {
  // Sixty-four hexadecimal digits make a full signature, and nothing is stored under this one.
  const std::string missing(64, 'e');
  auto resolved = resolve(missing);
  ASSERT_TRUE(resolved) << describe(resolved);
  EXPECT_EQ(hex(*resolved), missing);
  // A step to the parent needs the revision's state, so here the missing revision is noticed. The
  // loading error is passed on and not turned into RevisionNotFound.
  auto stepped = resolve(missing + "~1");
  ASSERT_FALSE(stepped);
  EXPECT_NE(stepped.error().inner.kind(), ErrorKind::RevisionNotFound) << "the state loader's error stands";
}

TEST_F(ResolveRevision, LookupsByNumberAndShortPrefixSendTheLookupEvent) {
  const std::string head = hex(line[0].signature);
  // A lookup event carries either a prefix or a number, and the other field stays empty or 0. Full
  // signatures and branch heads need no such search and send nothing.
  struct Case {
    std::string text;
    bool sent;
    std::string prefix;
    uint64_t number;
  } cases[] = {
      {"@3", true, "", 3},
      {head.substr(0, 6), true, head.substr(0, 6), 0},
      {head, false, "", 0},
      {"@LATEST", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Built before the call, since events are kept only while a recorder lives, and anew for each
    // case, which clears what the last one left.
    EventRecorder recorder;
    ASSERT_TRUE(resolve(c.text));
    auto events = recorder.events();
    if (!c.sent) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.type, VESK_EVENT_REVISION_RESOLVED);
    EXPECT_EQ(events[0].text, c.prefix);
    auto data = recorder.data_of<VeskRevisionLookupEventData>(VESK_EVENT_REVISION_RESOLVED).at(0);
    EXPECT_EQ(id16_of(data.repository), repository_id);
    EXPECT_EQ(id16_of(data.branch), kSpecMain);
    EXPECT_EQ(data.revision_number, c.number);
    // The flags mirror the head source: resolve() asks for local heads by default, so only `local`
    // is set.
    EXPECT_EQ(data.remote, 0);
    EXPECT_EQ(data.local, 1);
  }
}

TEST_F(ResolveRevision, TheServersHeadIsTakenOnlyWhenItIsAheadOnTheSameLine) {
  const auto diverged = store_line({{4, kSpecMain}}, line[2].signature);
  struct Case {
    const char* name;
    base::Address local;
    base::Address remote;
    HeadSource heads;
    base::Address expected;
  } cases[] = {
      {"remote ahead", line[2].signature, line[0].signature, HeadSource::Both, line[0].signature},
      {"local ahead", line[0].signature, line[2].signature, HeadSource::Both, line[0].signature},
      {"diverged", line[1].signature, diverged[0].signature, HeadSource::Both, line[1].signature},
      {"local only", line[2].signature, line[0].signature, HeadSource::Local, line[2].signature},
      {"remote only", line[2].signature, line[0].signature, HeadSource::Remote, line[0].signature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both heads are set again for each case, because the repository and the server keep their
    // state from one case to the next.
    set_head(kSpecMain, c.local);
    server->by_id[kSpecMain] = RemoteBranchInfo{kSpecMain, c.remote, {}, false};
    auto resolved = resolve("@LATEST", c.heads, Remote::Connected);
    ASSERT_TRUE(resolved) << describe(resolved);
    // Comparing the hexadecimal forms makes a failure show readable signatures.
    EXPECT_EQ(hex(*resolved), hex(c.expected));
  }
}

// A revision service that answers every listing with one page.
class OnePageListing : public FakeRevisionClient {
 public:
  // The start has no influence on the answer and is only recorded, so the test can check
  // afterwards what was asked. The page is copied into each answer and stays available for the
  // next call.
  storage::Task<storage::TransportResult<RevisionListPage>> revision_list(RevisionListStart start) override {
    listings.push_back(start);
    co_return page;
  }
  RevisionListPage page;
};

TEST_F(ResolveRevision, ANumberIsTakenFromTheServersListingWhoseHeadersAreThenKept) {
  auto listing = std::make_shared<OnePageListing>();
  // These headers are made but not stored, so at first the server's listing is the only place to
  // find them.
  const auto remote_line = history_line({9, 8, 7});
  listing->page.items.assign(remote_line.rbegin(), remote_line.rend());  // ascending, as the server lists
  listing->by_id[kSpecOther] = RemoteBranchInfo{kSpecOther, remote_line[0].signature, {}, false};
  // The connection has to be replaced before resolve() runs, because that is where the repository
  // is made.
  connection = std::make_shared<FakeRevisionConnection>(listing);

  auto resolved = resolve(base::id16_to_hex_string(kSpecOther) + "@8", HeadSource::Both, Remote::Connected);
  ASSERT_TRUE(resolved) << describe(resolved);
  EXPECT_EQ(*resolved, remote_line[1].signature);
  ASSERT_EQ(listing->listings.size(), 1u);
  // The listing must be requested by branch and number, not by the signature of the head.
  const auto* by_number = std::get_if<RevisionListByNumber>(&listing->listings[0]);
  ASSERT_NE(by_number, nullptr);
  EXPECT_EQ(by_number->branch, kSpecOther);
  EXPECT_EQ(by_number->revision_number, 8u);
  // Keeping covers the whole page, so 7 and 9 are held as well as the 8 that was asked for.
  for (const auto& item : remote_line) EXPECT_TRUE(held(item.signature));

  listing->listings.clear();
  // The headers are held by now, but this test sets no local head for kSpecOther, so the local
  // lookup has nowhere to start and fails.
  auto local = resolve(base::id16_to_hex_string(kSpecOther) + "@8", HeadSource::Local, Remote::Connected);
  EXPECT_TRUE(listing->listings.empty()) << "a local lookup asks the server for no listing";
  EXPECT_FALSE(local);
}

}  // namespace
}  // namespace vesk::revision::testing
