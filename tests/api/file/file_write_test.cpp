// The file write through the C interface: which calls take the repository's write token, and the
// result codes a caller sees for the refusals of the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "api/frame/write_shapes.h"
#include "revision/util/temp_dir.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

// Creates the parent directories first, since an output stream makes none and would fail without a
// word. The temporary stream closes at the end of its statement, so the bytes are on disk before
// the next call looks for them.
void write_test_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A working tree whose repository holds no revision yet.
void make_written_repository(const std::filesystem::path& root) {
  write_test_file(root / ".vesk" / "id", std::string(16, '\x42'));
  write_test_file(root / ".vesk" / "instance", std::string(16, '\x17'));
  write_test_file(root / ".vesk" / "current", std::string(32, '\0') + std::string(16, '\x33'));
}

struct FileWriteHost {
  std::mutex mutex;
  std::vector<uint32_t> types;
  std::string result;

  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<FileWriteHost*>(context);
    std::lock_guard lock(host->mutex);
    // Log and end events are dropped so that a test can compare types with an exact list of the
    // events that remain.
    if (event->type == VESK_EVENT_LOG || event->type == VESK_EVENT_END) return;
    host->types.push_back(event->type);
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData data;
      // Copied out of the raw event bytes rather than cast, which avoids alignment and aliasing
      // trouble. The message text is copied too, so a test can still print it once the callback
      // has returned.
      std::memcpy(&data, event->data.bytes, sizeof data);
      if (data.result.message.ptr != nullptr) host->result.assign(data.result.message.ptr, data.result.message.len);
    }
  }
};

class FileWriteExports : public ::testing::Test {
 protected:
  void SetUp() override { make_written_repository(tree.path()); }
  VeskCommonArgs common() {
    VeskCommonArgs record{};
    record.repository_path = VeskStringView{root.data(), root.size()};
    record.local = 1;
    return record;
  }
  // Borrows the text without copying it, so the string must outlive the call that reads the view.
  // A temporary string is good only within its own full expression.
  static VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

  revision::testing::TempDir tree;
  revision::testing::TempDir outside;
  // Must stay declared after tree, because members are initialized in declaration order and this
  // one calls tree.path(). The records from common() point into this string.
  std::string root = tree.path().string();
};

TEST_F(FileWriteExports, OnlyAnOutputInsideTheRepositoryTakesTheWriteToken) {
  const VeskCommonArgs record = common();
  struct Case {
    std::string output;
    bool takes;
  } cases[] = {
      {(outside.path() / "export").string(), false},
      {(tree.path() / "restored").string(), true},
      {(tree.path() / "deep" / "file").string(), true},
      {"", true},
  };
  // No output is created beforehand, so the answer rests on the path alone: deep/file counts as
  // inside although its directory does not exist.
  for (const Case& c : cases) {
    VeskFileWriteArgs args{};
    args.output = view(c.output);
    EXPECT_EQ(takes_write_token(record, args), c.takes) << c.output;
  }
}

TEST_F(FileWriteExports, RefusalsCarryTheirCodes) {
  const VeskCommonArgs record = common();
  const std::string out = (outside.path() / "out").string();
  const std::string directory = outside.path().string();
  // Four hex digits, against the 64 of the well-formed address on the next line.
  const std::string bad_address = "0123";
  const std::string address(64, 'a');
  const std::string missing = (tree.path() / "missing.txt").string();
  struct Case {
    const char* what;
    std::string address;
    std::string path;
    std::string output;
    int32_t code;
  } cases[] = {
      {"malformed address", bad_address, "", out, 32},
      {"output is a directory", address, "", directory, 31},
      {"no such file in the current revision", "", missing, out, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each row, since types only grows and is compared with a list of exactly one
    // event.
    FileWriteHost host;
    VeskFileWriteArgs args{};
    args.address = view(c.address);
    args.path = view(c.path);
    args.output = view(c.output);
    EXPECT_EQ(vesk_file_write(&record, &args, &host, &FileWriteHost::callback), c.code) << host.result;
    EXPECT_EQ(host.types, std::vector<uint32_t>{VESK_EVENT_RESULT});
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(FileWriteExports, AnExistingFileIsReplacedOnlyWhenForced) {
  VeskCommonArgs record = common();
  const std::string existing = (outside.path() / "existing").string();
  write_test_file(existing, "keep me");
  const std::string address(64, 'a');
  FileWriteHost host;
  VeskFileWriteArgs args{};
  args.address = view(address);
  args.output = view(existing);
  EXPECT_EQ(vesk_file_write(&record, &args, &host, &FileWriteHost::callback), 31) << host.result;
  std::ifstream in(existing);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");
}

}  // namespace
}  // namespace vesk::api::testing
