// File information failures: each reaches the caller with its kind and text, and only a path the
// state does not hold is reported as untracked; a state whose store cannot be read fails the path.
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/file/file_info.h"
#include "revision/repository/write_token.h"
#include "storage/local/mutable_store.h"
#include "file_query_fixture.h"

namespace vesk::revision::testing {
namespace {

// Ends the task that sends an information event, as a fault inside a path task would.
void throwing_sender(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type == VESK_EVENT_FILE_INFO) throw std::runtime_error("sender broke");
}

class FileInfoTest : public FileQueryTest {
 protected:
  FileInfoResult info(RepositoryRef on, std::vector<std::string> paths, std::optional<std::string> revision = {}) {
    FileInfoRequest request;
    request.paths = std::move(paths);
    request.revision = std::move(revision);
    return run(file_info(std::move(on), std::move(request), nullptr));
  }
  std::string path(const std::string& name) const { return (tree.path() / name).string(); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(tree.path() / name, std::ios::binary) << text;
  }
  // The repository over the same content store, with a key-value store whose current anchor names
  // `current` on a branch.
  RepositoryRef anchored_at(const base::Address& current) {
    RepositoryContext opened = new_repository_context(tree.path(), repository->immutable_store(),
                                                      *storage::LocalMutableStore::open({}), repository->repository_id(),
                                                      repository->instance_id(), connection_state::Offline{}, nullptr, true);
    auto context = std::make_shared<RepositoryContext>(
        with_write_token(std::move(opened), run(acquire_write_token(token_dir.path()))));
    EXPECT_TRUE(run(store_current_anchor(context, current)).has_value());
    EXPECT_TRUE(run(store_current_anchor_branch(context, id_of(0x62))).has_value());
    return context;
  }

  TempDir token_dir;
};

TEST_F(FileInfoTest, EachFailureReachesTheCallerWithItsKindAndText) {
  write("loose.txt", "on disk only");
  const RepositoryRef rootless = make_context(connection_state::Offline{});
  const RepositoryRef anchored = anchored_at(store(new_empty_state(), 1));
  struct Case {
    const char* name;
    RepositoryRef repository;
    std::vector<std::string> paths;
    std::optional<std::string> revision;
    bool throwing;
    error_set::ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"no working tree", rootless, {}, {}, false, error_set::ErrorKind::InvalidArguments,
       "repository context has no working-tree path"},
      {"a path outside the working tree", repository, {"/somewhere/else"}, {}, false,
       error_set::ErrorKind::InvalidPath, "Invalid path"},
      {"a revision that names nothing", repository, {path("loose.txt")}, "no-such-revision", false,
       error_set::ErrorKind::RevisionNotFound, "no-such-revision"},
      {"a path task that ends abnormally", anchored, {path("loose.txt")}, {}, true, error_set::ErrorKind::Internal,
       "Internal task failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.throwing) base::set_call_event_sender(&throwing_sender);
    auto result = info(c.repository, c.paths, c.revision);
    base::set_call_event_sender(&record_file_event);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().inner.kind(), c.kind);
    EXPECT_NE(error_set::traced_debug_string(result.error()).find(c.text), std::string::npos)
        << error_set::traced_debug_string(result.error());
    EXPECT_TRUE(events_of(VESK_EVENT_FILE_INFO).empty());
  }
}

// A tracked file whose state cannot be read once the call has opened it: the path fails with the
// store's error instead of being reported as a file the revision lacks.
TEST_F(FileInfoTest, AStateThatCannotBeReadFailsThePathInsteadOfReportingItUntracked) {
  StateRef built = new_empty_state();
  add(built, stored_file("kept.txt", "kept\n"), "kept.txt");
  const base::Address address = store(built, 1);
  write("kept.txt", "kept\n");
  StateRef opened = open(address);
  ASSERT_NE(opened, nullptr);
  auto memory = std::dynamic_pointer_cast<storage::testing::MemoryStore>(repository->immutable_store());
  ASSERT_NE(memory, nullptr);
  memory->fail_gets = true;
  auto result = run(compute_file_info(repository, opened, repo_path_from_str("kept.txt"), false, false, nullptr));
  memory->fail_gets = false;
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(error_set::traced_debug_string(result.error()).find("Failed to deserialize tree"), std::string::npos)
      << error_set::traced_debug_string(result.error());
  EXPECT_TRUE(events_of(VESK_EVENT_FILE_INFO).empty());

  auto readable = run(compute_file_info(repository, open(address), repo_path_from_str("kept.txt"), false, false,
                                        nullptr));
  ASSERT_TRUE(readable.has_value()) << error_set::traced_debug_string(readable.error());
  const auto infos = events_of(VESK_EVENT_FILE_INFO);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].path, "kept.txt");
}

}  // namespace
}  // namespace vesk::revision::testing
