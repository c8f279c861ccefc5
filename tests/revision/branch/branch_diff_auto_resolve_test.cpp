// The automatic text merge of a branch diff's conflicts: a conflict whose three versions of a text
// file merge without conflict blocks becomes the target side's change marked auto-resolved; every
// other conflict (changes on the same lines, a side that is no file or not text, a move) stays a
// conflict. With `auto_resolve` off the diff forwards conflicts untouched.
#include "revision/branch/branch_diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "library_sonames.h"
#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/util/collect_branch_stream.h"
#include "../merge/merge_fixture.h"
#include "support/scoped_death_test_style.h"
#include "support/scoped_env.h"

namespace vesk::revision::testing {
namespace {

constexpr uint16_t kResolvedFlags = 0x16;

class AutoResolve : public MergeTest {
 protected:
  // One version: a state holding "f.txt" with `text`, or a directory of that name when `text` is
  // none; the side names its node. `present` false gives a side without a node.
  NodeChangeState version(std::optional<std::string_view> text, bool present = true) {
    NodeChangeState side;
    side.repository = writable;
    side.state = new_empty_state();
    if (!present) return side;
    if (text) {
      Node record = file_record("f.txt", text->size());
      if (!text->empty()) record.address = content_of(*text);
      side.node = run(create_node(side.state, *states, record, "f.txt", kRootNode)).value();
    } else {
      side.node = run(create_node(side.state, *states, directory_record("f.txt"), "f.txt", kRootNode)).value();
    }
    return side;
  }

  NodeChangePair conflict(NodeChangeState base, NodeChangeState mine, NodeChangeState theirs,
                          std::string_view source_path = "f.txt") {
    NodeChange source;
    source.action = NodeChangeAction::Keep;
    source.from = base;
    source.to = std::move(theirs);
    source.path = test_path(source_path);
    NodeChange target;
    target.action = NodeChangeAction::Keep;
    target.flags = 0x100;
    target.from = std::move(base);
    target.to = std::move(mine);
    target.path = test_path("f.txt");
    return {std::move(source), std::move(target)};
  }

  static RepoPath test_path(std::string_view text) { return repo_path_from_str(text); }
};

TEST_F(AutoResolve, OnlyCleanTextMergesResolve) {
  const std::string base = "one\ntwo\nthree\nfour\nfive\n";
  const std::string mine = "ONE\ntwo\nthree\nfour\nfive\n";
  const std::string theirs = "one\ntwo\nthree\nfour\nFIVE\n";
  const std::string same_line = "uno\ntwo\nthree\nfour\nfive\n";
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // Bytes that are not UTF-8 past the 4096 bytes the text probe reads: two unlike bytes on one line
  // conflict, although a decoding would make both the same replacement character.
  std::string lead;
  while (lead.size() <= 4096) lead += "filler line\n";
  const std::string latin_base = lead + "a\nb\nc\nd\ne\n";
  const std::string latin_mine = lead + "a\n\xe9\nc\nd\ne\n", latin_theirs = lead + "a\n\xe8\nc\nd\ne\n";
  struct Case {
    const char* name;
    NodeChangePair pair;
    bool resolved;
  };
  Case cases[] = {
      {"different lines", conflict(version(base), version(mine), version(theirs)), true},
      {"same line", conflict(version(base), version(mine), version(same_line)), false},
      {"added alike on both sides", conflict(version(std::nullopt, false), version(mine), version(mine)), true},
      {"added differently", conflict(version(std::nullopt, false), version(mine), version(theirs)), false},
      {"deleted by the source", conflict(version(base), version(mine), version(std::nullopt, false)), false},
      {"theirs not text", conflict(version(base), version(mine), version(binary)), false},
      {"mine a directory", conflict(version(base), version(std::nullopt), version(theirs)), false},
      {"moved on one side", conflict(version(base), version(mine), version(theirs), "g.txt"), false},
      {"unlike bytes that are not UTF-8", conflict(version(latin_base), version(latin_mine), version(latin_theirs)),
       false},
      {"bytes that are not UTF-8 on different lines",
       conflict(version(latin_base), version(latin_mine), version(lead + "a\nb\nc\nd\n\xe8\n")), true},
  };
  for (const Case& c : cases) {
    auto resolving = run(auto_resolve_conflict(writable, c.pair));
    ASSERT_TRUE(resolving.has_value()) << c.name << ": " << describe(resolving);
    ASSERT_EQ(resolving->has_value(), c.resolved) << c.name;
    if (!c.resolved) continue;
    const NodeChange& resolved = **resolving;
    EXPECT_EQ(resolved.flags, uint16_t(0x100 | kResolvedFlags)) << c.name;
    EXPECT_EQ(resolved.path.text(), "f.txt") << c.name;
    EXPECT_EQ(resolved.to.node, c.pair.second.to.node) << c.name << ": the target side's change";
    EXPECT_EQ(resolved.to.state, c.pair.second.to.state) << c.name;
  }
}

// The branch diff hands conflicts through the text merge only when asked to.
TEST_F(AutoResolve, TheBranchDiffResolvesConflictsOnlyWhenAsked) {
  auto commit = [&](uint64_t number, base::Address parent, const base::Id16& branch) {
    StateRef state = new_empty_state();
    set_state_revision_number(*state, number);
    set_state_parent(*state, parent);
    MetadataBlob blob = new_metadata_buffer();
    metadata_blob_set_branch(blob, branch);
    set_state_metadata_address(*state, run(store_metadata_blob(states->objects(), blob)).value());
    return run(store_revision_state(state, states)).value();
  };
  const base::Id16 current = id_of(0x42), source = id_of(0x43);
  const base::Address base_revision = commit(1, {}, current);
  const base::Address source_revision = commit(2, base_revision, source);
  const base::Address target_revision = commit(2, base_revision, current);
  const NodeChangePair mergeable =
      conflict(version("a\nb\nc\n"), version("A\nb\nc\n"), version("a\nb\nC\n"));
  install_three_way_diff([&](RepositoryRef, BranchDiffSender sender, base::Address, base::Address, base::Address,
                             ThreeWayDiffOptions) -> asio::awaitable<BranchResult<void>> {
    Result<BranchDiffItem, error_set::BranchError> item(BranchDiffItem(std::make_unique<NodeChangePair>(mergeable)));
    co_await sender.send(std::move(item));
    co_return BranchResult<void>{};
  });
  for (const bool auto_resolve : {false, true}) {
    auto diff = [&](BranchDiffSender sender) {
      return diff_branches(writable, BranchRevision{source, source_revision}, BranchRevision{current, target_revision},
                           ThreeWayDiffOptions{}, auto_resolve, std::move(sender));
    };
    auto collected = run(collect_branch_stream<error_set::BranchError>(diff));
    ASSERT_TRUE(collected.has_value()) << describe(collected);
    if (auto_resolve) {
      ASSERT_EQ(collected->changes.size(), 1u);
      EXPECT_TRUE(collected->pairs.empty());
      EXPECT_EQ(collected->changes[0].flags, uint16_t(0x100 | kResolvedFlags));
    } else {
      EXPECT_TRUE(collected->changes.empty());
      ASSERT_EQ(collected->pairs.size(), 1u);
      EXPECT_EQ(collected->pairs[0].second.flags, 0x100);
    }
  }
  install_three_way_diff(nullptr);
}

TEST_F(AutoResolve, AnUnreadableVersionFailsTheAttempt) {
  NodeChangePair pair = conflict(version("a\n"), version("b\n"), version("c\n"));
  pair.first.to.node = 5000;  // in a node block its state does not have
  auto resolving = run(auto_resolve_conflict(writable, pair));
  ASSERT_FALSE(resolving.has_value()) << "an unreadable node block ends the diff instead of passing as unresolved";
}

// In a process where libgit2 cannot be opened, the attempt fails with the loader's reason instead of
// passing the conflict on as unresolved. The child starts afresh with a file that is no library found
// first under libgit2's name. The fixture starts the runtime's threads in this process, so the case
// stays out of the death-test suites, which run first and fork. The child runs the test again up to
// its exit, so its directories are made inside `children`, which goes with this test.
TEST_F(AutoResolve, AMergeLibraryThatCannotBeOpenedFailsTheAttempt) {
  TempDir dir;
  TempDir children;
  const auto impostor = dir.write(sonames::kLibgit2, "");
  const vesk_test::ScopedDeathTestStyle threadsafe("threadsafe");
  {
    vesk_test::ScopedEnv library_path("LD_LIBRARY_PATH", dir.path().string());
    vesk_test::ScopedEnv child_temp("TMPDIR", children.path().string());
    EXPECT_EXIT(
        {
          NodeChangePair pair = conflict(version("a\nb\nc\n"), version("A\nb\nc\n"), version("a\nb\nC\n"));
          auto resolving = run(auto_resolve_conflict(writable, pair));
          if (resolving) std::exit(1);
          std::fprintf(stderr, "%s\n", describe(resolving).c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "Failed to load libgit2: " + impostor.string() + ": file too short");
  }
}

}  // namespace
}  // namespace vesk::revision::testing
