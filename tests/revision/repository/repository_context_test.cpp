// The repository context: what it is built with, what its builders and clones carry over, and the
// working-tree questions asked of it.
#include "revision/repository/repository_context.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "revision/repository/repository_fixture.h"

namespace vesk::revision {
namespace {

using testing::id_of;
using testing::make_context;
using testing::run;

RepositoryLock locked_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  return std::make_shared<base::LockFileGuard>(fd);
}

// Whether another open file description can take the lock now.
bool lock_is_free(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

FilterPairRef ignoring(std::string_view pattern) {
  auto pair = std::make_shared<FilterPair>();
  EXPECT_TRUE(add_filter_exclusion(pair->ignore, pattern));
  return pair;
}

TEST(RepositoryContext, IsBuiltWithItsDefaults) {
  auto context = make_context(connection_state::Offline{}, std::filesystem::path("/work/tree"));
  EXPECT_FALSE(context->write_token().has_value());
  EXPECT_EQ(context->repository_lock(), nullptr);
  EXPECT_TRUE(context->opened_flag());
  EXPECT_TRUE(context->call_option_flag());
  EXPECT_FALSE(context->direct_write());
  EXPECT_FALSE(context->direct_io());
  EXPECT_FALSE(context->is_linked());
  EXPECT_FALSE(context->is_layer());
  EXPECT_EQ(context->filesystem()->root(), "/work/tree");
  EXPECT_EQ(context->instance_id(), id_of(0x11));
  ASSERT_NE(context->ignore_filter(), nullptr);
  EXPECT_TRUE(context->ignore_filter()->ignore.rules.empty());
  auto root = working_tree_path(*context);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, "/work/tree");
}

TEST(RepositoryContext, WithoutAWorkingTreeOnlyThePathQuestionFails) {
  auto context = make_context(connection_state::Offline{});
  EXPECT_TRUE(context->filesystem()->root().empty());
  auto root = working_tree_path(*context);
  ASSERT_FALSE(root);
  EXPECT_EQ(error_set::traced_to_string(root.error()), "repository context has no working-tree path");
}

TEST(RepositoryContext, TheConnectOutcomeBecomesTheSlotState) {
  auto offline = std::make_shared<RepositoryContext>(new_repository_context(
      std::nullopt, nullptr, nullptr, id_of(1), id_of(2),
      ConnectOutcome(std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NoRemote{}))),
      nullptr, true));
  EXPECT_TRUE(testing::is_kind(run(get_remote_connection(*offline)), error_set::ErrorKind::NoRemote));

  auto failed = std::make_shared<RepositoryContext>(new_repository_context(
      std::nullopt, nullptr, nullptr, id_of(1), id_of(2),
      ConnectOutcome(std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Maintenance{}))),
      nullptr, true));
  EXPECT_TRUE(testing::is_kind(run(get_remote_connection(*failed)), error_set::ErrorKind::Maintenance));

  auto connection = std::make_shared<testing::RecordingConnection>();
  auto connected = std::make_shared<RepositoryContext>(new_repository_context(
      std::nullopt, nullptr, nullptr, id_of(1), id_of(2), ConnectOutcome(connection), nullptr, true));
  auto got = run(get_remote_connection(*connected));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), connection.get());
}

TEST(RepositoryContext, BuildersSetTheirFieldAndReleaseWhatTheyReplace) {
  testing::TempDir dir;
  const auto first_lock = dir.path() / "first.lock";
  const auto second_lock = dir.path() / "second.lock";
  const std::filesystem::path repo_a = dir.path() / "a";
  const std::filesystem::path repo_b = dir.path() / "b";

  RepositoryContext context = new_repository_context(std::nullopt, nullptr, nullptr, id_of(1), id_of(2),
                                                     connection_state::Offline{}, nullptr, false);
  context = with_repository_lock(std::move(context), locked_file(first_lock));
  context = with_write_token(std::move(context), run(acquire_write_token(repo_a)));
  EXPECT_FALSE(lock_is_free(first_lock));
  EXPECT_FALSE(write_token_for_path(repo_a)->try_lock());

  context = with_repository_lock(std::move(context), locked_file(second_lock));
  context = with_write_token(std::move(context), run(acquire_write_token(repo_b)));
  EXPECT_TRUE(lock_is_free(first_lock));
  EXPECT_TRUE(write_token_for_path(repo_a)->try_lock());
  EXPECT_FALSE(lock_is_free(second_lock));
  EXPECT_FALSE(write_token_for_path(repo_b)->try_lock());

  context = set_opened_flag(std::move(context), false);
  context = set_call_option_flag(std::move(context), false);
  context = set_direct_write(std::move(context), true);
  context = set_direct_io(std::move(context), true);
  EXPECT_FALSE(context.opened_flag());
  EXPECT_FALSE(context.call_option_flag());
  EXPECT_TRUE(context.direct_write());
  EXPECT_TRUE(context.direct_io());
  EXPECT_FALSE(context.uses_default_dir());

  { RepositoryContext dropped(std::move(context)); }
  EXPECT_TRUE(lock_is_free(second_lock));
  EXPECT_TRUE(write_token_for_path(repo_b)->try_lock());
}

TEST(RepositoryContext, FilterClonesShareTheSlotButNeverTheWriteToken) {
  testing::TempDir dir;
  const std::filesystem::path repo = dir.path() / "repo";
  auto connection = std::make_shared<testing::RecordingConnection>();
  RepositoryContext source = new_repository_context(dir.path(), nullptr, nullptr, id_of(1), id_of(2),
                                                    connection_state::Connected{connection}, ignoring("*.o"), true);
  source = with_write_token(std::move(source), run(acquire_write_token(repo)));
  source = with_repository_lock(std::move(source), locked_file(dir.path() / "repo.lock"));
  source = set_direct_io(std::move(source), true);

  auto filters = ignoring("*.tmp");
  RepositoryContext copy = clone_with_filter(source, filters);
  EXPECT_FALSE(copy.write_token().has_value());
  EXPECT_EQ(copy.remote(), source.remote());
  EXPECT_EQ(copy.ignore_filter(), filters);
  EXPECT_EQ(copy.repository_lock(), source.repository_lock());
  EXPECT_EQ(copy.filesystem(), source.filesystem());
  EXPECT_EQ(copy.working_tree_root(), source.working_tree_root());
  EXPECT_TRUE(copy.direct_io());
  EXPECT_EQ(copy.repository_id(), source.repository_id());

  RepositoryContext for_clone = clone_with_connection(
      source, filters,
      ConnectOutcome(std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NoRemote{}))));
  EXPECT_TRUE(for_clone.write_token().has_value());
  EXPECT_EQ(for_clone.repository_lock(), source.repository_lock());
  EXPECT_NE(for_clone.remote(), source.remote());
  EXPECT_TRUE(testing::is_kind(run(get_remote_connection(for_clone)), error_set::ErrorKind::NoRemote));
  EXPECT_TRUE(run(get_remote_connection(source)));
}

TEST(RepositoryContext, DiagnosticTextNamesOnlyTheRepository) {
  base::Id16 id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(i * 17);
  auto first = make_context(connection_state::Offline{}, std::filesystem::path("/one"), id);
  auto second = make_context(connection_state::Offline{}, std::nullopt, id);
  EXPECT_EQ(repository_context_debug_text(*first), "RepositoryContext(00112233445566778899aabbccddeeff)");
  EXPECT_EQ(repository_context_debug_text(*first), repository_context_debug_text(*second));
}

TEST(RepositoryDirectory, OnlyAZubDirectoryMakesTheRepositoryDirectoryZub) {
  testing::TempDir empty;
  EXPECT_TRUE(uses_default_repository_dir(empty.path()));

  testing::TempDir with_file;
  std::ofstream(with_file.path() / ".zub") << "not a directory";
  EXPECT_TRUE(uses_default_repository_dir(with_file.path()));

  testing::TempDir with_directory;
  std::filesystem::create_directory(with_directory.path() / ".zub");
  EXPECT_FALSE(uses_default_repository_dir(with_directory.path()));

  EXPECT_TRUE(uses_default_repository_dir(empty.path() / "missing"));
}

TEST(RepositoryPaths, RepositoryPathsJoinTheRootAndPlainTextsStandAlone) {
  const FilesystemProvider provider(std::filesystem::path("/work/tree"));
  EXPECT_EQ(provider_absolute_path(provider, repo_path_from_str("src/main.c")), "/work/tree/src/main.c");
  EXPECT_EQ(provider_absolute_path(provider, std::string_view("/elsewhere/file")), "/elsewhere/file");
  EXPECT_EQ(join_repo_path("/base/", repo_path_from_str("a/b")), "/base/a/b");
}

}  // namespace
}  // namespace vesk::revision
