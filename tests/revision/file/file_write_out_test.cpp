/*
 * Drives write_files_out end to end and checks the bytes on disk, the error kind and the paths
 * announced by file-write events. A request names its source either by content address or by a
 * path in the current state, and names one output path. The fixture routes events into a shared
 * list and lets the force switch be flipped through a global, so both must be reset before a test
 * body runs. Requests by path first need make_current, because they are looked up in the state the
 * repository currently points at.
 */
#include "revision/file/file_write_out.h"

#include <sys/stat.h>

#include "revision/anchor/anchors.h"
#include "revision/content/call_switches.h"
#include "revision/state/store_state.h"
#include "../realize/realize_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

// A function-local static, built on first use, because the event callback is a plain function and
// has no fixture to write to.
std::vector<std::string>& written_paths() {
  static std::vector<std::string> paths;
  return paths;
}

// The event carries its path as pointer and length, so the bytes are copied into an owned string
// before the callback returns. Events of other types are ignored, which keeps the list comparable
// with an exact expected value.
void capture_written(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_FILE_WRITE) return;
  auto data = vesk_test::event_payload<VeskFileWriteEventData>(event);
  written_paths().emplace_back(data.path.ptr, data.path.len);
}

bool g_force = false;
// The hook is installed as a function pointer and reads the global at call time, so a test can
// turn forcing on between two writes.
bool forced() { return g_force; }

class FileWriteOutTest : public RealizeTest {
 protected:
  FileWriteOutTest() {
    // The list outlives a single test, so paths left by an earlier one would break the exact
    // comparisons.
    written_paths().clear();
    base::set_call_event_sender(&capture_written);
    g_force = false;
    set_call_switch_hooks({&forced, nullptr});
  }
  ~FileWriteOutTest() override { set_call_switch_hooks({}); }

  // Runs the write to completion against the given repository, or the fixture's own when none is
  // passed.
  FileWriteResult<void> write(FileWriteRequest request, RepositoryRef repo = nullptr) {
    return run(write_files_out(repo ? repo : repository, std::move(request)));
  }
  FileWriteRequest by_address(const Node& node, std::string output) {
    FileWriteRequest request;
    request.address = base::address32_to_hex_string(node.address.address);
    request.output = std::move(output);
    return request;
  }
  // Stores `state` and makes it the current one.
  void make_current(const StateRef& state) {
    // The state has to be stored first: the result of that step is what the current anchor is then
    // set to.
    auto stored = run(store_revision_state(state, states));
    ASSERT_TRUE(stored.has_value()) << display(stored);
    ASSERT_TRUE(run(store_current_anchor(repository, *stored)).has_value());
    base::Id16 branch{};
    branch.bytes[0] = 1;  // an all-zero branch reads as no branch
    ASSERT_TRUE(run(store_current_anchor_branch(repository, branch)).has_value());
  }

  TempDir outside;
};

TEST_F(FileWriteOutTest, WritesStoredContentByAddressAndReportsTheAbsolutePath) {
  const Node node = stored_file("x", "exported content");
  const std::string output = (outside.path() / "copy").native();
  ASSERT_TRUE(write(by_address(node, output)).has_value());
  EXPECT_EQ(read_text(output), "exported content");
  EXPECT_EQ(written_paths(), std::vector<std::string>{output});
}

TEST_F(FileWriteOutTest, RefusesBadAddressesDirectoriesAndUnforcedReplacement) {
  FileWriteRequest bad;
  bad.address = "not-an-address";
  bad.output = (outside.path() / "never").native();
  auto refused = write(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::InvalidAddress);

  const Node node = stored_file("x", "new");
  // The output must be a file path. An existing directory is refused as InvalidPath, not extended
  // with a file name.
  auto into_directory = write(by_address(node, outside.path().native()));
  ASSERT_FALSE(into_directory.has_value());
  EXPECT_EQ(into_directory.error().inner.kind(), error_set::ErrorKind::InvalidPath);

  const std::string existing = outside.write("existing", "old").native();
  auto unforced = write(by_address(node, existing));
  ASSERT_FALSE(unforced.has_value());
  EXPECT_EQ(unforced.error().inner.kind(), error_set::ErrorKind::InvalidPath);
  EXPECT_EQ(read_text(existing), "old");
  // The same request that was just refused now succeeds, so the force switch alone decides whether
  // an existing file is replaced.
  g_force = true;
  ASSERT_TRUE(write(by_address(node, existing)).has_value());
  EXPECT_EQ(read_text(existing), "new");
  // Of the four writes only the forced one succeeded, so refused writes must not have sent an
  // event.
  EXPECT_TRUE(written_paths().size() == 1);
}

TEST_F(FileWriteOutTest, OutputInsideTheWorkingTreeNeedsTheWriteToken) {
  const Node node = stored_file("x", "inside");
  // A second context over the same tree, content store and ids, so the outcome differs through the
  // context and not through the data.
  RepositoryContext readonly = new_repository_context(tree.path(), content, values, repository->repository_id(),
                                                      repository->instance_id(), connection_state::Offline{},
                                                      nullptr, true);
  auto reader = std::make_shared<RepositoryContext>(std::move(readonly));
  auto refused = write(by_address(node, at("restored").native()), reader);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::WriteRequired);
  EXPECT_FALSE(std::filesystem::exists(at("restored")));
  // The same context may write outside the tree, and the fixture's own context may write inside
  // it. The refusal needs both conditions together.
  EXPECT_TRUE(write(by_address(node, (outside.path() / "out").native()), reader).has_value());
  EXPECT_TRUE(write(by_address(node, at("restored").native())).has_value());
}

TEST_F(FileWriteOutTest, WritesAFileOfTheCurrentStateByPathWithItsExecuteBits) {
  const NodeId d = add_dir(target, "d", kRootNode);
  add_file(target, "tool", "#!/bin/sh\n", d, 1);
  add_file(target, "empty", "", d);
  make_current(target);
  FileWriteRequest request;
  request.path = at("d/tool").native();
  request.output = (outside.path() / "tool").native();
  auto tool = write(request);
  ASSERT_TRUE(tool.has_value()) << display(tool);
  EXPECT_EQ(read_text(outside.path() / "tool"), "#!/bin/sh\n");
  struct stat metadata {};
  ASSERT_EQ(::stat((outside.path() / "tool").c_str(), &metadata), 0);
  // All three execute bits are expected, for user, group and others. The mask leaves out the read
  // and write bits, which the test does not fix.
  EXPECT_EQ(metadata.st_mode & 0111, 0111u);

  request.path = at("d/empty").native();
  request.output = (outside.path() / "empty").native();
  ASSERT_TRUE(write(request).has_value());
  // A file without content must still be created, with a length of zero.
  EXPECT_EQ(std::filesystem::file_size(outside.path() / "empty"), 0u);

  // The first path does not exist and the second is a directory. Both give FileNotFound, since
  // only a file can be written out.
  for (const char* missing : {"d/none", "d"}) {
    request.path = at(missing).native();
    request.output = (outside.path() / "missing").native();
    auto not_found = write(request);
    ASSERT_FALSE(not_found.has_value()) << missing;
    EXPECT_EQ(not_found.error().inner.kind(), error_set::ErrorKind::FileNotFound) << missing;
  }
}

}  // namespace
}  // namespace vesk::revision::testing
