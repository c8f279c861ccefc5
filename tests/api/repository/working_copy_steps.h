// A working copy on a new offline repository, driven step by step through the exports as a user
// drives it: files written, removed and moved in the working tree, staged, looked at with a status
// and committed. A status is given back as sorted text lines; the committed head as the bytes of
// every file it holds, read back with the engine outside any call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "api/repository/repo_host.h"
#include "api/support/detached_call.h"
#include "revision/anchor/anchors.h"
#include "revision/content/immutable_read.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/repository_stores.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/state_load.h"

namespace vesk::api::repository_testing {

// What a status asks for.
struct StatusAsk {
  bool scan = true;
  bool staged = true;
  bool check_dirty = false;
};

class WorkingCopySteps {
 public:
  WorkingCopySteps() {
    common_ = common_for(root_);
    common_.offline = 1;
    const std::string url = "project";
    VeskRepositoryCreateArgs create{};
    create.repository_url = view(url);
    Host created;
    EXPECT_EQ(vesk_repository_create(&common_, &create, &created, &Host::callback), 0) << created.result_text();
  }

  const std::filesystem::path& root() const { return tree_.path(); }

  void write(const std::string& path, const std::string& bytes) const { tree_.write(path, bytes); }
  void remove(const std::string& path) const { std::filesystem::remove_all(root() / path); }
  void rename(const std::string& from, const std::string& to) const {
    std::filesystem::rename(root() / from, root() / to);
  }
  // Moves `path` out of the working tree, and back to where it was.
  void set_aside(const std::string& path) const { std::filesystem::rename(root() / path, aside_.path() / path); }
  void bring_back(const std::string& path) const { std::filesystem::rename(aside_.path() / path, root() / path); }

  // Stages `paths`, relative to the working tree's root ("." for everything), walking the tree
  // (without `scan`: the paths the last status marked); a name changed only in letter case is
  // staged as a rename unless `case_change` says otherwise.
  int32_t stage(const std::vector<std::string>& paths, uint32_t case_change = VESK_CASE_CHANGE_RENAME,
                bool scan = true) {
    std::vector<std::string> absolute;
    for (const std::string& path : paths) absolute.push_back((root() / path).lexically_normal().string());
    std::vector<VeskStringView> views;
    for (const std::string& path : absolute) views.push_back(view(path));
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.scan = scan ? 1 : 0;
    args.case_change = case_change;
    Host host;
    const int32_t code = vesk_file_stage(&common_, &args, &host, &Host::callback);
    last_result_ = host.result_text();
    return code;
  }

  // The changes a status of `paths` (relative to the working tree's root; none: the whole tree)
  // reports, one line each, sorted: "<A|M|D|R|C> <f|d|l> <path>[ <- <from>][ staged][ dirty]".
  std::vector<std::string> status(StatusAsk ask = {}, const std::vector<std::string>& paths = {}) {
    std::vector<std::string> absolute;
    for (const std::string& path : paths) absolute.push_back((root() / path).lexically_normal().string());
    std::vector<VeskStringView> views;
    for (const std::string& path : absolute) views.push_back(view(path));
    VeskRepositoryStatusArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.scan = ask.scan ? 1 : 0;
    args.staged = ask.staged ? 1 : 0;
    args.check_dirty = ask.check_dirty ? 1 : 0;
    Host host;
    EXPECT_EQ(vesk_repository_status(&common_, &args, &host, &Host::callback), 0) << host.result_text();
    std::vector<std::string> lines;
    for (const SeenEvent& event : host.events_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES)) {
      VeskRepositoryStatusChangeEventData change;
      std::memcpy(&change, event.event.data.bytes, sizeof change);
      lines.push_back(status_line(change, event.texts));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  int32_t commit(const std::string& message = "step") {
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    Host host;
    const int32_t code = vesk_revision_commit(&common_, &args, &host, &Host::callback);
    last_result_ = host.result_text();
    return code;
  }

  // Reverts revision `revision` (a revision specifier) with a commit of its own.
  int32_t revert(const std::string& revision) {
    const std::string message = "revert " + revision;
    VeskRevisionRevertArgs args{};
    args.revision = view(revision);
    args.message = view(message);
    Host host;
    const int32_t code = vesk_revision_revert(&common_, &args, &host, &Host::callback);
    last_result_ = host.result_text();
    return code;
  }

  // The differences from revision `source` (a revision specifier) to the current one, one line each,
  // sorted: "<M|A|D|R|C> <path> <source kind><target kind>", a kind "f" for a file and "-" otherwise.
  std::vector<std::string> revision_diff(const std::string& source) {
    VeskRevisionDiffArgs args{};
    args.revision_source = view(source);
    Host host;
    EXPECT_EQ(vesk_revision_diff(&common_, &args, &host, &Host::callback), 0) << host.result_text();
    std::vector<std::string> lines;
    for (const SeenEvent& event : host.events_of(VESK_EVENT_REVISION_DIFF)) {
      VeskRevisionDiffChangeEventData change;
      std::memcpy(&change, event.event.data.bytes, sizeof change);
      std::string line = std::string(1, "MADRC"[std::min<uint32_t>(change.action, 4)]) + ' ' + event.texts[0] + ' ';
      line += change.source_is_file ? 'f' : '-';
      line += change.target_is_file ? 'f' : '-';
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The text of the last stage, commit or revert's result.
  const std::string& last_result() const { return last_result_; }

  // Every file of the current revision with its bytes.
  std::map<std::string, std::string> head() const {
    return testing::run_in_detached_call(head_files(tree_.path()));
  }

 private:
  static std::string status_line(const VeskRepositoryStatusChangeEventData& change,
                                 const std::vector<std::string>& texts) {
    static constexpr const char* kActions[] = {"M", "A", "D", "R", "C"};
    static constexpr const char* kKinds[] = {"d", "f", "l"};
    std::string line = change.action < 5 ? kActions[change.action] : "?";
    line += ' ';
    line += change.kind < 3 ? kKinds[change.kind] : "?";
    line += ' ' + texts[0];
    if (change.from_path.ptr != nullptr) line += " <- " + texts[1];
    if (change.staged) line += " staged";
    if (change.dirty) line += " dirty";
    return line;
  }

  using Files = std::map<std::string, std::string>;

  static asio::awaitable<bool> collect_files(revision::RepositoryRef repository, revision::StateRef state,
                                             revision::StateRepositoryRef states, revision::NodeId directory,
                                             std::string prefix, Files& files) {
    auto created = co_await revision::StateNodeChildrenWithNameIterator::create(state, states, directory);
    if (!created) co_return false;
    revision::StateNodeChildrenWithNameIterator children = std::move(*created);
    for (;;) {
      auto next = co_await children.next();
      if (!next) co_return false;
      if (!*next) co_return true;
      const std::string path = prefix + std::string((*next)->name);
      const revision::Node node = (*next)->node;
      const revision::NodeId id = (*next)->id;
      if (!(node.flags & revision::node_flags::File)) {
        const bool walked = co_await collect_files(repository, state, states, id, path + "/", files);
        if (!walked) co_return false;
        continue;
      }
      std::string bytes;
      if (node.size != 0) {
        auto read = co_await revision::read_immutable_content(std::nullopt, revision::make_store_options(*repository),
                                                              repository, node.address);
        if (!read) co_return false;
        bytes.assign(reinterpret_cast<const char*>(read->data()), read->size());
      }
      files[path] = std::move(bytes);
    }
  }

  static asio::awaitable<Files> head_files(std::filesystem::path root) {
    Files files;
    auto opened = co_await revision::open_repository(std::nullopt, root, revision::RepositoryAccess::Read);
    EXPECT_TRUE(opened.has_value());
    if (!opened) co_return files;
    const revision::RepositoryRef repository = *opened;
    const revision::StateRepositoryRef states = revision::repository_states(repository);
    auto anchor = co_await revision::load_current_anchor(repository);
    EXPECT_TRUE(anchor.has_value());
    if (!anchor) co_return files;
    auto state = co_await revision::deserialize_state(anchor->address, *states);
    EXPECT_TRUE(state.has_value());
    if (!state) co_return files;
    auto tree = co_await revision::load_tree(*state, *states);
    EXPECT_TRUE(tree.has_value());
    if (!tree) co_return files;
    const bool walked = co_await collect_files(repository, *state, states, 0, "", files);
    EXPECT_TRUE(walked) << "the head's tree could not be read";
    co_return files;
  }

 protected:
  VeskCommonArgs common_{};

 private:
  revision::testing::TempDir tree_;
  revision::testing::TempDir aside_;
  std::string root_ = tree_.path().string();
  std::string last_result_;
};

}  // namespace vesk::api::repository_testing
