// A host of the file staging exports: a working tree on the empty state of a repository on disk,
// the calls of the stage, stage move, dirty, dirty move and dirty copy exports, and a callback that
// keeps what the staging events and the log records carried.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "revision/util/temp_dir.h"
#include "vesk/vesk.h"

namespace vesk::api::testing::file_stage_host {

// Creates the missing parents, so a test can write "a/b/c.txt" into a new tree in one call. The
// stream closes within the statement, so the contents are complete when an export scans the tree.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A working tree on the empty state of a repository without branches.
inline void make_repository(const std::filesystem::path& root) {
  // Sixteen equal bytes make the identifier easy to recognize: the tests look for 0x42 in the
  // repository id that a store event carries.
  write_file(root / ".vesk" / "id", std::string(16, '\x42'));
  write_file(root / ".vesk" / "instance", std::string(16, '\x17'));
  write_file(root / ".vesk" / "current", std::string(32, '\0') + std::string(16, '\x33'));
}

// One reported file. Comparison covers the three fields, and comparing vectors of these also
// checks the order of the events. A new file appears as {"in.txt", "", 1}, a case-only rename as
// {"README.txt", "Readme.txt", 3}.
struct Staged {
  std::string path;
  std::string source;
  uint32_t action;
  friend bool operator==(const Staged&, const Staged&) = default;
};

// Use a fresh host for each call: the callback appends to the vectors and nothing clears them, so
// a reused host would mix the events of two calls. The mutex guards the callback only; the tests
// read the fields after the export has returned.
struct FileStageHost {
  std::mutex mutex;
  std::vector<uint32_t> types;  // without logs, progress ticks and staged files
  std::vector<Staged> staged;
  std::vector<std::string> ignored;
  // Starts zeroed, as do the other records here, so counts read after a call that sent no such
  // event are zero rather than undefined.
  VeskFileStageProgressEventData finished{};
  VeskFileStageEndEventData stored{};  // the last one
  // Every store event in order of arrival. A call that touches several repositories sends one for
  // each that it stores, and `stored` keeps only the last of them.
  std::vector<VeskFileStageEndEventData> stores;
  std::vector<std::string> unstaged;
  VeskFileUnstageProgressEventData unstage_counts{};
  uint64_t given = 0;
  std::string result;
  std::vector<std::string> logs;

  // Copies by length, so the text outlives the event and needs no terminator. A null pointer
  // becomes an empty string, which is how an absent source path ends up as "".
  static std::string text(const VeskCString& value) {
    return value.ptr == nullptr ? std::string() : std::string(value.ptr, value.len);
  }

  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<FileStageHost*>(context);
    std::lock_guard lock(host->mutex);
    // The way a case ends matters: `return` keeps the event out of `types`, while `break` falls
    // through to the push at the end. A new case has to choose, because the tests compare `types`
    // with exact sequences.
    switch (event->type) {
      case VESK_EVENT_LOG: {
        VeskLogEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        host->logs.push_back(text(data.message));
        return;
      }
      case VESK_EVENT_END:
      case VESK_EVENT_FILE_STAGE_FIRST + 1:
      case VESK_EVENT_FILE_UNSTAGE_FIRST + 1:
        return;
      case VESK_EVENT_FILE_UNSTAGE_PATH: {
        VeskFileUnstageNodeEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        host->unstaged.push_back(text(data.path));
        return;
      }
      case VESK_EVENT_FILE_UNSTAGE_FIRST + 2:
        std::memcpy(&host->unstage_counts, event->data.bytes, sizeof host->unstage_counts);
        break;
      case VESK_EVENT_FILE_STAGE_NODE: {
        VeskStageNodeEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        host->staged.push_back(Staged{text(data.path), text(data.source), data.action});
        return;
      }
      case VESK_EVENT_FILE_STAGE_FIRST:
        // The payload of the begin event is read as a single 64-bit number: the count of paths
        // given, including those later skipped.
        std::memcpy(&host->given, event->data.bytes, sizeof host->given);
        break;
      case VESK_EVENT_FILE_STAGE_FIRST + 2:
        std::memcpy(&host->finished, event->data.bytes, sizeof host->finished);
        break;
      case VESK_EVENT_FILE_STAGE_LAST:
        std::memcpy(&host->stored, event->data.bytes, sizeof host->stored);
        // Pushed after the copy above, so the list receives the new record and not the previous
        // one.
        host->stores.push_back(host->stored);
        break;
      case VESK_EVENT_PATH_CHANGED: {
        VeskPathEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        // Besides the path being kept, the event also enters `types`, so its place between begin
        // and finished can be checked.
        host->ignored.push_back(text(data.path));
        break;
      }
      case VESK_EVENT_RESULT: {
        VeskResultEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        host->result = text(data.result.message);
        break;
      }
      default:
        break;
    }
    // Reached by unknown events too, so an unexpected event type makes an exact comparison fail
    // instead of passing unnoticed.
    host->types.push_back(event->type);
  }
};

class FileStageTest : public ::testing::Test {
 protected:
  void SetUp() override { make_repository(tree.path()); }

  // The paths are taken by value and the views point into them, so they live until the export
  // returns. By default the call scans the tree; passing 0 for `scan` limits it to nodes already
  // marked dirty.
  int32_t stage(FileStageHost& host, std::vector<std::string> paths, uint32_t case_change = 0, uint8_t scan = 1) {
    VeskCommonArgs common{};
    common.repository_path = VeskStringView{root.data(), root.size()};
    common.local = 1;
    std::vector<VeskStringView> views;
    for (const std::string& path : paths) views.push_back(VeskStringView{path.data(), path.size()});
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.case_change = case_change;
    args.scan = scan;
    return vesk_file_stage(&common, &args, &host, &FileStageHost::callback);
  }

  int32_t move(FileStageHost& host, const std::string& from, const std::string& to) {
    VeskCommonArgs common{};
    common.repository_path = VeskStringView{root.data(), root.size()};
    common.local = 1;
    // Both joined paths need named strings: a view of the temporary returned by `string()` would
    // dangle before the call below.
    const std::string from_text = (tree.path() / from).string();
    const std::string to_text = (tree.path() / to).string();
    const VeskFileStageMoveArgs args{VeskStringView{from_text.data(), from_text.size()},
                                     VeskStringView{to_text.data(), to_text.size()}};
    return vesk_file_stage_move(&common, &args, &host, &FileStageHost::callback);
  }

  int32_t dirty(FileStageHost& host, std::vector<std::string> paths) {
    VeskCommonArgs common = common_args();
    std::vector<VeskStringView> views;
    for (const std::string& path : paths) views.push_back(VeskStringView{path.data(), path.size()});
    const VeskFileDirtyArgs args{VeskStringViewArray{views.data(), views.size()}};
    return vesk_file_dirty(&common, &args, &host, &FileStageHost::callback);
  }

  // Dirty move (`copy` false) or dirty copy of two paths below the working tree.
  int32_t dirty_relocate(FileStageHost& host, const std::string& from, const std::string& to, bool copy) {
    VeskCommonArgs common = common_args();
    const std::string from_text = (tree.path() / from).string();
    const std::string to_text = (tree.path() / to).string();
    const VeskStringView from_view{from_text.data(), from_text.size()};
    const VeskStringView to_view{to_text.data(), to_text.size()};
    // The two exports take separate argument types, each filled with the source first and the
    // destination second. The views refer to the strings above, which stay alive through either
    // call.
    if (copy) {
      const VeskFileDirtyCopyArgs args{from_view, to_view};
      return vesk_file_dirty_copy(&common, &args, &host, &FileStageHost::callback);
    }
    const VeskFileDirtyMoveArgs args{from_view, to_view};
    return vesk_file_dirty_move(&common, &args, &host, &FileStageHost::callback);
  }

  int32_t unstage(FileStageHost& host, std::vector<std::string> paths) {
    VeskCommonArgs common = common_args();
    std::vector<VeskStringView> views;
    for (const std::string& path : paths) views.push_back(VeskStringView{path.data(), path.size()});
    const VeskFileUnstageArgs args{VeskStringViewArray{views.data(), views.size()}};
    return vesk_file_unstage(&common, &args, &host, &FileStageHost::callback);
  }

  // Gives the full path that `stage`, `dirty` and `unstage` expect. `move` and `dirty_relocate`
  // join the tree path themselves and take relative ones.
  std::string in_tree(const std::string& path) const { return (tree.path() / path).string(); }

  VeskCommonArgs common_args() {
    VeskCommonArgs common{};
    common.repository_path = VeskStringView{root.data(), root.size()};
    common.local = 1;
    return common;
  }

  revision::testing::TempDir tree;
  // Must stay below `tree`, whose path it reads during initialization.
  std::string root = tree.path().string();
};

inline constexpr uint32_t kBegin = VESK_EVENT_FILE_STAGE_FIRST;
// The value between begin and finished, FIRST + 1, has no constant here because the callback drops
// it; it can't occur in an expected sequence.
inline constexpr uint32_t kFinished = VESK_EVENT_FILE_STAGE_FIRST + 2;
inline constexpr uint32_t kStored = VESK_EVENT_FILE_STAGE_LAST;
inline constexpr uint32_t kUnstageBegin = VESK_EVENT_FILE_UNSTAGE_FIRST;
inline constexpr uint32_t kUnstageFinished = VESK_EVENT_FILE_UNSTAGE_FIRST + 2;
inline constexpr uint32_t kUnstageStored = VESK_EVENT_FILE_UNSTAGE_LAST;

}  // namespace vesk::api::testing::file_stage_host
