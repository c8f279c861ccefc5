// What the kill rounds share between the child that works on a repository until it is killed and
// the parent that checks the repository afterwards: the calls through the C exports, the tracked
// files and their contents, and the lines the child reports through its pipe.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/vesk.h"

namespace vesk_kill {

// The files a round changes: "f<k>.bin" in the working-tree root.
inline constexpr int kFileCount = 8;

inline std::string file_name(int k) { return "f" + std::to_string(k) + ".bin"; }

// The content of file `k` at version `version`: 1 to 64 KiB of bytes that depend on both.
inline std::string file_content(int k, uint64_t version) {
  uint64_t x = (version * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(k) * 0xC2B2AE3D27D4EB4Full) ^ 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const size_t size = 1024 + next() % (63 * 1024);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = next();
    std::memcpy(out.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string hex(const uint8_t* bytes, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

inline VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// What one call delivered: its code and message, the revision it committed, the history it walked.
struct Call {
  std::mutex mutex;
  int32_t code = -1;
  std::string message;
  std::string committed;               // hex address of the last committed revision
  std::vector<std::string> history;    // hex addresses, newest first
  bool verified = false;

  static void callback(const VeskEvent* event, void* context) {
    auto* call = static_cast<Call*>(context);
    std::lock_guard lock(call->mutex);
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData data;
      std::memcpy(&data, event->data.bytes, sizeof data);
      call->code = data.code;
      if (data.result.message.ptr != nullptr) call->message.assign(data.result.message.ptr, data.result.message.len);
    } else if (event->type == VESK_EVENT_REVISION_COMMITTED) {
      VeskRevisionCommitEventData data;
      std::memcpy(&data, event->data.bytes, sizeof data);
      call->committed = hex(data.revision.bytes, 32);
    } else if (event->type == VESK_EVENT_REVISION_HISTORY_ENTRY) {
      VeskRevisionHistoryEntryEventData data;
      std::memcpy(&data, event->data.bytes, sizeof data);
      call->history.push_back(hex(data.revision.bytes, 32));
    } else if (event->type == VESK_EVENT_REPOSITORY_VERIFY_LAST) {
      call->verified = true;
    }
  }
};

// The exports a round uses, on the working tree `root`, offline.
class Repository {
 public:
  explicit Repository(std::filesystem::path root) : root_(std::move(root)), path_(root_.string()) {}

  const std::filesystem::path& root() const { return root_; }

  int32_t create(Call& call) {
    VeskRepositoryCreateArgs args{};
    const std::string url = "kill-rounds";
    args.repository_url = view(url);
    return vesk_repository_create(common(), &args, &call, &Call::callback);
  }
  // `paths` relative to the working-tree root.
  int32_t stage(Call& call, const std::vector<std::string>& paths) {
    std::vector<std::string> absolute;
    for (const auto& path : paths) absolute.push_back((root_ / path).string());
    std::vector<VeskStringView> views;
    for (const auto& path : absolute) views.push_back(view(path));
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.scan = 1;
    return vesk_file_stage(common(), &args, &call, &Call::callback);
  }
  int32_t commit(Call& call, const std::string& message) {
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    return vesk_revision_commit(common(), &args, &call, &Call::callback);
  }
  int32_t create_branch(Call& call, const std::string& branch) {
    VeskBranchCreateArgs args{};
    args.branch = view(branch);
    return vesk_branch_create(common(), &args, &call, &Call::callback);
  }
  int32_t switch_branch(Call& call, const std::string& branch) {
    VeskBranchSwitchArgs args{};
    args.branch = view(branch);
    args.reset = 1;
    return vesk_branch_switch(common(), &args, &call, &Call::callback);
  }
  int32_t merge(Call& call, const std::string& branch, const std::string& message) {
    VeskBranchMergeStartArgs args{};
    args.branch = view(branch);
    args.message = view(message);
    return vesk_branch_merge_start(common(), &args, &call, &Call::callback);
  }
  int32_t verify(Call& call) {
    VeskRepositoryVerifyStateArgs args{};
    return vesk_repository_verify_state(common(), &args, &call, &Call::callback);
  }
  // The history of `branch` (empty: the working copy's), newest first.
  int32_t history(Call& call, const std::string& branch) {
    VeskRevisionHistoryArgs args{};
    args.branch = view(branch);
    args.length = 100000;
    return vesk_revision_history(common(), &args, &call, &Call::callback);
  }
  // Writes `path` (relative to the working-tree root) of `revision` (hex address) to `output`.
  int32_t write_out(Call& call, const std::string& revision, const std::string& path, const std::string& output) {
    const std::string absolute = (root_ / path).string();
    VeskFileWriteArgs args{};
    args.path = view(absolute);
    args.revision = view(revision);
    args.output = view(output);
    return vesk_file_write(common(), &args, &call, &Call::callback);
  }

 private:
  const VeskCommonArgs* common() {
    common_ = VeskCommonArgs{};
    common_.repository_path = view(path_);
    common_.offline = 1;
    common_.local = 1;
    return &common_;
  }

  std::filesystem::path root_;
  std::string path_;
  VeskCommonArgs common_{};
};

}  // namespace vesk_kill
