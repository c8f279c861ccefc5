// Link add as the caller sees it through a call: the record's texts and switches turned into the
// engine's request (the root source path in its three spellings, an empty pin as none, any non-zero
// branching byte as set), the refusals of the paths with their kinds' codes, and the events.
#include "api/link/link_add_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../branch/branch_call.h"
#include "api/context/engine_hooks.h"
#include "revision/link/link_add_fixture.h"

namespace vesk::api::testing {
namespace {

using branch_host::BranchCall;

using revision::testing::run;

// The view borrows the text's memory, so the string must outlive each use of the record. This is
// why the tests keep their texts in named variables.
VeskStringView view_of(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

class LinkAddOperation : public revision::link_add_testing::LinkAddTest {
 protected:
  // The frame's own event sender replaces the engine tests' recorder, before and after.
  void SetUp() override {
    // The base class must run first: its SetUp installs the recorder, and the hooks installed last
    // are the ones in force.
    LinkAddTest::SetUp();
    install_engine_hooks();
  }
  void TearDown() override {
    LinkAddTest::TearDown();
    install_engine_hooks();
  }

  // The server behind this opener lists only `linked_id`, and each connection gets the same
  // catalogue whatever the target. The lambda is a coroutine that reads its capture through the
  // closure, so the opener must stay alive until the awaitable it returned has finished.
  revision::RepositoryServerOpener catalogue_opener() {
    auto catalogue =
        std::make_shared<revision::link_add_testing::LinkCatalogue>(std::vector<base::Id16>{linked_id});
    return [catalogue](revision::ConnectionTarget) -> asio::awaitable<storage::TransportResult<revision::RepositoryServerRef>> {
      co_return revision::RepositoryServerRef(catalogue);
    };
  }

  // Names the linked repository by its hexadecimal id and makes `link_path` absolute inside the
  // working tree, while `source_path` is passed on as given.
  LinkAddInput input(std::string link_path, std::string source_path, std::optional<std::string> pin = std::nullopt,
                     bool disable_branching = true) {
    return LinkAddInput{base::id16_to_hex_string(linked_id), in_tree(link_path).string(), std::move(source_path),
                        std::move(pin), disable_branching};
  }

  // The link list of the staged state the anchor names.
  std::vector<revision::LinkEntry> staged_links() {
    auto states = revision::repository_states(host());
    auto staged = run(revision::load_staged_anchor(host())).value();
    // Without a staged anchor the result is an empty list, the same as for a staged state that has
    // no links.
    if (!staged) return {};
    auto state = run(revision::deserialize_state(*staged, *states)).value();
    return run(revision::load_link_list(state, *states)).value();
  }
};

TEST_F(LinkAddOperation, TheRecordBecomesOwnedValues) {
  const std::string link = " vesk://server/team/lib ", link_path = "/work/tree/ext", source = "src", spaces = "  ";
  // Zero-initialised, so the pin left unset below is a view of length 0, which is read as no pin.
  VeskLinkAddArgs args{};
  args.link = view_of(link);
  args.link_path = view_of(link_path);
  args.source_path = view_of(source);
  args.disable_branching = 2;
  LinkAddInput copied = link_add_input(args);
  EXPECT_EQ(copied.link, link);
  EXPECT_EQ(copied.link_path, link_path);
  EXPECT_EQ(copied.source_path, source);
  EXPECT_FALSE(copied.pin.has_value());
  EXPECT_TRUE(copied.disable_branching);

  // Only a pin of length 0 counts as none: two spaces stay a pin, and nothing is trimmed, as with
  // the spaces around the link text above.
  args.pin = view_of(spaces);
  args.disable_branching = 0;
  copied = link_add_input(args);
  EXPECT_EQ(copied.pin, std::optional<std::string>(spaces));
  EXPECT_FALSE(copied.disable_branching);
}

TEST_F(LinkAddOperation, EverySpellingOfTheRootSourceMountsTheWholeRepository) {
  int i = 0;
  for (const std::string source : {"", "/", "\\"}) {
    SCOPED_TRACE("source '" + source + "'");
    // Resets the staged anchor so that the link staged by the previous pass does not carry over.
    // The directories of earlier passes stay on disk, hence a new name each time: root0, root1,
    // root2.
    ASSERT_TRUE(run(revision::store_staged_anchor(host(), base::Address{})).has_value());
    const std::string path = "root" + std::to_string(i++);
    BranchCall call;
    EXPECT_EQ(call.run(add_repository_link(connected_host(), input(path, source), catalogue_opener())), 0)
        << call.result_text();
    // The file sits under src/ inside the mount, which shows that the repository's root was
    // mounted; mounting "src" would put lib.c directly in the link's directory.
    EXPECT_TRUE(std::filesystem::is_regular_file(in_tree(path + "/src/lib.c")));
    const std::vector<uint32_t> types = call.data_types();
    EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(VESK_EVENT_LINK_CHANGE)), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(VESK_EVENT_CLONE_BEGIN)), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(VESK_EVENT_CLONE_END)), 1);
  }
}

TEST_F(LinkAddOperation, AnEmptyPinIsNoneAndASetByteDisablesBranching) {
  BranchCall call;
  LinkAddInput given = input("ext", "src", std::nullopt, true);
  EXPECT_EQ(call.run(add_repository_link(connected_host(), given, catalogue_opener())), 0) << call.result_text();
  const auto links = staged_links();
  ASSERT_EQ(links.size(), 1u);
  // With no pin the link takes the linked repository's default branch and its revision. Branching
  // is disabled, so no branch is created on the linked side and the flag is the only one set.
  EXPECT_EQ(links[0].branch, default_branch);
  EXPECT_EQ(links[0].signature, revision);
  EXPECT_EQ(links[0].flags, revision::kLinkDisableAutoFollow);
  EXPECT_TRUE(link_server->created.empty());

  // The second half goes through the raw record, so that a pin given as hexadecimal text and the
  // byte 7 pass through `link_add_input` first.
  VeskLinkAddArgs args{};
  const std::string link = base::id16_to_hex_string(linked_id), path = in_tree("pinned").string(), source = "src";
  const std::string pin = base::address32_to_hex_string(pinned);
  args.link = view_of(link);
  args.link_path = view_of(path);
  args.source_path = view_of(source);
  args.pin = view_of(pin);
  args.disable_branching = 7;
  branch_blob(linked_repository(), pinned_branch, "pinned");
  // The staged state mounts the repository at another revision already.
  BranchCall diverging;
  // The first add is still staged at `revision` while this pin names `pinned`, so the add fails
  // although the link path is a different one.
  EXPECT_EQ(diverging.run(add_repository_link(connected_host(), link_add_input(args), catalogue_opener())), -1);
  EXPECT_TRUE(diverging.result_mentions("Failed to add link")) << diverging.result_text();
  // Clears the staged link and whatever the failed add may have left on disk, so that the same
  // record can succeed next. `remove_all` accepts a path that does not exist.
  ASSERT_TRUE(run(revision::store_staged_anchor(host(), base::Address{})).has_value());
  std::filesystem::remove_all(in_tree("pinned"));

  BranchCall pinned_call;
  EXPECT_EQ(pinned_call.run(add_repository_link(connected_host(), link_add_input(args), catalogue_opener())), 0)
      << pinned_call.result_text();
  EXPECT_TRUE(std::filesystem::is_regular_file(in_tree("pinned/old.c")));
}

TEST_F(LinkAddOperation, PathRefusalsCarryTheirKindsCodes) {
  const struct {
    bool with_tree;
    std::string link_path;
    std::string source_path;
    // A 0 here does not mean success: it stands for a refusal whose exact code is not checked,
    // only that it is not 0.
    int32_t code;
    // Compared with the whole result text, while `trace` need only be mentioned; an empty string
    // skips either check.
    std::string message;
    std::string trace;
  } cases[] = {
      {false, in_tree("ext").string(), "src", 1, "invalid arguments: repository context has no working-tree path", ""},
      {true, "/elsewhere/ext", "src", 31, "", "resolving link path"},
      {true, in_tree("ext").string(), "../up", 0, "", "resolving link source path"},
      {true, in_tree("ext").string(), "src/lib.c", -1, "Link path must be a directory in the target repository", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link_path + " <- " + c.source_path);
    // The first case has a valid path inside the tree, so its refusal comes only from the
    // repository context lacking a working tree.
    revision::RepositoryRef repository = c.with_tree ? connected_host() : host(false);
    LinkAddInput given{base::id16_to_hex_string(linked_id), c.link_path, c.source_path, std::nullopt, true};
    BranchCall call;
    const int32_t code = call.run(add_repository_link(repository, given, catalogue_opener()));
    if (c.code != 0) {
      EXPECT_EQ(code, c.code) << call.result_text();
    } else {
      EXPECT_NE(code, 0);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(call.result_text(), c.message);
    }
    if (!c.trace.empty()) {
      EXPECT_TRUE(call.result_mentions(c.trace)) << call.result_text();
    }
    const std::vector<uint32_t> types = call.data_types();
    EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(VESK_EVENT_LINK_CHANGE)), 0);
  }
  // Checked once after the loop, since the cases share one working tree and one staged anchor: a
  // refusal that wrote the directory or staged a state would show here.
  EXPECT_FALSE(std::filesystem::exists(in_tree("ext")));
  EXPECT_FALSE(run(revision::load_staged_anchor(host())).value().has_value());
}

}  // namespace
}  // namespace vesk::api::testing
