// A working copy of a repository created on a publishing server through the exports, in a
// temporary directory: its files are written by the test, staged, committed and pushed through the
// exports, and what its store holds can be read with the engine outside any call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "api/support/c_view.h"
#include "api/support/detached_call.h"
#include "api/support/event_host.h"
#include "api/support/publishing_server.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/write_token.h"
#include "revision/util/run_task.h"
#include "revision/util/temp_dir.h"

namespace vesk::api::testing {

inline std::optional<size_t> no_event_text(uint32_t) { return std::nullopt; }
using PublishHost = EventHost<&no_event_text>;

class PublishedWorkingCopy {
 public:
  PublishedWorkingCopy(PublishingServer& server, std::string name) : server_(server), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::filesystem::path& root() const { return tree_.path(); }

  VeskCommonArgs common() const {
    VeskCommonArgs args{};
    args.repository_path = view(path_);
    args.identity = view(identity_);
    return args;
  }

  void create() {
    const std::string url = server_.url(name_);
    VeskRepositoryCreateArgs args{};
    args.repository_url = view(url);
    PublishHost host;
    VeskCommonArgs record = common();
    ASSERT_EQ(vesk_repository_create(&record, &args, &host, &PublishHost::callback), 0) << host.result_text();
  }

  void write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = tree_.path() / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(tree_.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(tree_.path() / name); }

  // Stages everything, commits with `message` and pushes the current branch; the server's head of
  // `branch` afterwards.
  base::Address publish(const std::string& message, const std::string& branch = "main") {
    const VeskStringView everything{".", 1};
    VeskFileStageArgs stage{};
    stage.paths = VeskStringViewArray{&everything, 1};
    stage.scan = 1;
    PublishHost staging, committing, pushing;
    VeskCommonArgs record = common();
    EXPECT_EQ(vesk_file_stage(&record, &stage, &staging, &PublishHost::callback), 0) << staging.result_text();
    VeskRevisionCommitArgs commit{};
    commit.message = view(message);
    EXPECT_EQ(vesk_revision_commit(&record, &commit, &committing, &PublishHost::callback), 0)
        << committing.result_text();
    VeskBranchPushArgs push{};
    EXPECT_EQ(vesk_branch_push(&record, &push, &pushing, &PublishHost::callback), 0) << pushing.result_text();
    return server_.head(name_, branch);
  }

  // Runs `work` on the working copy, opened for writing outside any call.
  template <class Work>
  void with_engine(Work work) const {
    auto token = revision::testing::run(revision::acquire_write_token(tree_.path()));
    auto opened = run_in_detached_call(
        revision::open_repository(std::move(token), tree_.path(), revision::RepositoryAccess::Write));
    ASSERT_TRUE(opened.has_value());
    work(*opened);
  }

 private:
  PublishingServer& server_;
  std::string name_;
  revision::testing::TempDir tree_;
  std::string path_ = tree_.path().string();
  std::string identity_ = "publisher";
};

}  // namespace vesk::api::testing
