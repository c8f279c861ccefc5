// Symbolic links that lead back to a directory a walk is inside of: a stage of the whole tree, dirty
// marking of the whole tree and the local size of the file information each end promptly, pass the
// looping entry over and still report the rest of the tree, including what lies behind links that
// do not loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "file_stage_host.h"

namespace vesk::api::testing {
namespace {

using namespace file_stage_host;
using namespace std::chrono_literals;

struct Link {
  std::string path;    // the link, below the working tree
  std::string target;  // as the link holds it; "<root>" stands for the working tree's absolute path
};

struct LoopCase {
  const char* name;
  std::vector<Link> links;
  std::vector<std::string> looping;  // the entries passed over
  std::vector<std::string> files;    // every file a walk reports, sorted
};

// Besides the links, every tree holds top.txt (3 bytes), dir/file.txt (4), a/x.txt (5), b/y.txt (6).
const std::vector<LoopCase>& loop_cases() {
  static const std::vector<LoopCase> cases = {
      {"self", {{"dir/self", "."}}, {"dir/self"}, {"a/x.txt", "b/y.txt", "dir/file.txt", "top.txt"}},
      {"parent and self",
       {{"dir/loop", ".."}, {"dir/self", "."}},
       {"dir/loop", "dir/self"},
       {"a/x.txt", "b/y.txt", "dir/file.txt", "top.txt"}},
      {"two mutual",
       {{"a/to_b", "../b"}, {"b/to_a", "../a"}},
       {"a/to_b/to_a", "b/to_a/to_b"},
       {"a/to_b/y.txt", "a/x.txt", "b/to_a/x.txt", "b/y.txt", "dir/file.txt", "top.txt"}},
      {"to the root", {{"dir/root", "<root>"}}, {"dir/root"}, {"a/x.txt", "b/y.txt", "dir/file.txt", "top.txt"}},
  };
  return cases;
}

uint64_t size_of(const std::vector<std::string>& files) {
  uint64_t total = 0;
  for (const std::string& file : files) {
    const std::string name = std::filesystem::path(file).filename().string();
    total += name == "top.txt" ? 3 : name == "file.txt" ? 4 : name == "x.txt" ? 5 : 6;
  }
  return total;
}

class LinkLoops : public FileStageTest {
 protected:
  // A new repository whose working tree holds the four files and the case's links.
  void fresh_tree(const LoopCase& loop) {
    std::filesystem::remove_all(tree.path());
    std::filesystem::create_directories(tree.path());
    make_repository(tree.path());
    write_file(tree.path() / "top.txt", "top");
    write_file(tree.path() / "dir" / "file.txt", "file");
    write_file(tree.path() / "a" / "x.txt", "xxxxx");
    write_file(tree.path() / "b" / "y.txt", "yyyyyy");
    for (const Link& link : loop.links) {
      const std::filesystem::path target = link.target == "<root>" ? tree.path() : std::filesystem::path(link.target);
      std::filesystem::create_directory_symlink(target, tree.path() / link.path);
    }
  }

  // Runs `call` with a time limit: a walk that loops would never come back.
  template <class Call>
  int32_t within_limit(Call call) {
    auto running = std::async(std::launch::async, call);
    if (running.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not end";
      std::abort();
    }
    return running.get();
  }

  static std::vector<std::string> added_files(const FileStageHost& host) {
    std::vector<std::string> files;
    for (const Staged& staged : host.staged) files.push_back(staged.path);
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(LinkLoops, StagingTheWholeTreePassesTheLoopOverAndStagesTheRest) {
  for (const LoopCase& loop : loop_cases()) {
    fresh_tree(loop);
    FileStageHost host;
    ASSERT_EQ(within_limit([&] { return stage(host, {root}); }), 0) << loop.name << ": " << host.result;
    EXPECT_EQ(added_files(host), loop.files) << loop.name;
  }
}

TEST_F(LinkLoops, DirtyMarkingOfTheWholeTreePassesTheLoopOverAndMarksTheRest) {
  for (const LoopCase& loop : loop_cases()) {
    fresh_tree(loop);
    FileStageHost marked;
    ASSERT_EQ(within_limit([&] { return dirty(marked, {root}); }), 0) << loop.name << ": " << marked.result;
    FileStageHost staged;
    ASSERT_EQ(stage(staged, {root}, 0, 0), 0) << loop.name << ": " << staged.result;
    EXPECT_EQ(added_files(staged), loop.files) << loop.name;
  }
}

TEST_F(LinkLoops, TheLocalSizeCountsTheRestOfTheTreeOnce) {
  for (const LoopCase& loop : loop_cases()) {
    fresh_tree(loop);
    struct Seen {
      uint64_t local_size = 0;
      std::vector<std::string> logs;
    } seen;
    auto callback = [](const VeskEvent* event, void* context) {
      auto* out = static_cast<Seen*>(context);
      if (event->type == VESK_EVENT_LOG) {
        VeskLogEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        out->logs.push_back(FileStageHost::text(data.message));
      }
      if (event->type != VESK_EVENT_FILE_INFO) return;
      VeskFileInfoEventData data;
      std::memcpy(&data, event->data.bytes, sizeof data);
      out->local_size = data.local_size;
    };
    const VeskCommonArgs common = common_args();
    VeskStringView paths[] = {VeskStringView{root.data(), root.size()}};
    VeskFileInfoArgs args{};
    args.paths = VeskStringViewArray{paths, 1};
    args.local = 1;
    ASSERT_EQ(within_limit([&] { return vesk_file_info(&common, &args, &seen, callback); }), 0) << loop.name;
    EXPECT_EQ(seen.local_size, size_of(loop.files)) << loop.name;
  }
}

}  // namespace
}  // namespace vesk::api::testing
