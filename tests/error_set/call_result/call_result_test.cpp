#include "error_set/call_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error_set/traced.h"

namespace {

using namespace vesk::error_set;
using vesk::base::Address;
using vesk::base::AddressWithId;

Address filled_address(uint8_t byte) {
  Address address;
  address.bytes.fill(byte);
  return address;
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

const Address kAddress = filled_address(0xab);
const AddressWithId kAddressWithId{filled_address(0x01), {}};
const std::string kAddressText = repeated("ab", 32);
const std::string kAddressWithIdText = repeated("01", 32) + "-" + std::string(32, '0');

TraceFrame frame_here(const char* context = nullptr,
                      std::source_location at = std::source_location::current()) {
  return TraceFrame::at(at, context ? SharedText::copy(context) : SharedText());
}

template <class S>
Traced<S> with_frames(S value, const std::vector<const char*>& contexts) {
  Traced<S> error{std::move(value), Trace::with_frame(frame_here(contexts.empty() ? nullptr : contexts[0]))};
  for (size_t i = 1; i < contexts.size(); ++i) error.trace.push(frame_here(contexts[i]));
  return error;
}

// Checks one text of the record: its bytes, its NUL, or its absence.
void expect_c_text(const CText& text, std::optional<std::string_view> expected) {
  if (!expected) {
    EXPECT_EQ(text.ptr, nullptr);
    EXPECT_EQ(text.len, 0u);
    return;
  }
  ASSERT_NE(text.ptr, nullptr);
  EXPECT_EQ(std::string_view(text.ptr, text.len), *expected);
  EXPECT_EQ(text.ptr[text.len], '\0');
}

// Releases the record at the end of the test, and checks that releasing twice is harmless.
struct OwnedResult {
  CallResult result;
  explicit OwnedResult(CallResult r) : result(r) {}
  ~OwnedResult() {
    release_call_result(result);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.message.ptr, nullptr);
    EXPECT_EQ(result.trace.data, nullptr);
    release_call_result(result);
  }
};

TEST(CallResult, SuccessIsAllZero) {
  std::expected<void, Traced<CommitError>> outcome;
  const CallResult result = outcome_to_call_result(std::move(outcome));
  EXPECT_EQ(result.code, 0);
  expect_c_text(result.message, std::nullopt);
  EXPECT_EQ(result.trace.data, nullptr);
  EXPECT_EQ(result.trace.len, 0u);
}

// Every kind, held by a set that declares them all: its code and its message.
TEST(CallResult, EachKindGivesItsCodeAndDisplayText) {
  struct Case {
    FileWriteError value;
    int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {FileWriteError(Internal{new_string_error("boom")}), -1, "context only in the trace: boom"},
      {FileWriteError(InvalidArguments{"x"}), 1, "invalid arguments: x"},
      {FileWriteError(AddressNotFound{kAddressWithId}), 2, "Address not found: " + kAddressWithIdText},
      {FileWriteError(FileNotFound{"x"}), 3, "file not found: x"},
      {FileWriteError(PayloadNotFound{kAddress}), 4, "Payload not found: " + kAddressText},
      {FileWriteError(SlowDown{}), 5, "Store overloaded, slow down"},
      {FileWriteError(Disconnected{}), 6, "Disconnected from server"},
      {FileWriteError(NotAuthorized{}), 7, "Not authorized to access repository"},
      {FileWriteError(LockNotFound{}), 8, "lock does not exist"},
      {FileWriteError(LockNotOwned{}), 9, "resource locked by somebody else"},
      {FileWriteError(SharedStoreNotFound{"x"}), 10, "A shared store was supposed to exist at x"},
      {FileWriteError(Maintenance{}), 11, "Server is in maintenance mode"},
      {FileWriteError(NotAuthenticated{}), 12, "Not authenticated"},
      {FileWriteError(NotFound{}), 13, "Not found"},
      {FileWriteError(NoRemote{}), 14, "No remote configured"},
      {FileWriteError(NodeNotFound{}), 15, "Node not found"},
      {FileWriteError(LinkNotFound{}), 16, "Link not found"},
      {FileWriteError(NotConnected{"x"}), 17, "Not connected to remote: x"},
      {FileWriteError(NotSupported{"x"}), 18, "Operation not supported: x"},
      {FileWriteError(AlreadyLinked{}), 19, "Target repository is already used in a layer"},
      {FileWriteError(LayerNotFound{}), 20, "Layer not found"},
      {FileWriteError(NothingStaged{}), 21, "Nothing staged for commit"},
      {FileWriteError(BranchAdvanced{}), 22,
       "Branch has been advanced by another instance, sync and re-stage to commit"},
      {FileWriteError(Conflict{"x"}), 23, "Unable to commit when x is still in conflict"},
      {FileWriteError(LinkPathNotFound{"x"}), 24, "Link not found at path: x"},
      {FileWriteError(NotALink{"x"}), 25, "Path is not a link: x"},
      {FileWriteError(Oversized{"x"}), 26, "Oversized: x"},
      {FileWriteError(WriteRequired{}), 30, "Operation requires write access"},
      {FileWriteError(InvalidPath{"x"}), 31, "invalid path: x"},
      {FileWriteError(InvalidAddress{"x"}), 32, "invalid address: x"},
      {FileWriteError(RevisionNotFound{"x"}), 33, "revision not found: x"},
      {FileWriteError(BranchNotFound{"x"}), 34, "branch not found: x"},
      {FileWriteError(IdenticalMetadata{}), 35, "New metadata was identical to original"},
      {FileWriteError(TokenNotFound{}), 36, "No token stored"},
      {FileWriteError(NotALayer{"x"}), 37, "Path is not a layer: x"},
      {FileWriteError(InvalidNodeHierarchy{7, 3, 3}), 38,
       "Node 7 has parent 3 but was reached as a child of 3"},
      {FileWriteError(LocalModifications{}), 39, "Local modifications prevent synchronization"},
      {FileWriteError(BranchAlreadyExists{"x"}), 40, "Branch x already exists, use switch instead"},
      {FileWriteError(RepositoryAlreadyExists{"x"}), 41, "Repository already exist in path x"},
      {FileWriteError(DeleteProtected{"x"}), 42, "Unable to delete a protected branch: x"},
      {FileWriteError(DeleteCurrent{"x"}), 43, "Cannot delete the current branch: x"},
      {FileWriteError(DeleteDefault{"x"}), 44, "Unable to delete default branch: x"},
      {FileWriteError(RepositoryNotFound{"x"}), 45, "Repository not found: x"},
      {FileWriteError(Divergent{}), 46, "Branch history is divergent"},
      {FileWriteError(MaxHistorySearchDepth{}), 47, "Branch history has reached maximum search depth"},
      {FileWriteError(MissingIdentity{}), 48,
       "No commit identity configured; pass --identity or set identity in .vesk/config.toml"},
  };
  std::vector<int32_t> codes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    OwnedResult owned(error_to_call_result(with_frames(c.value, {"context only in the trace"})));
    EXPECT_EQ(owned.result.code, c.code);
    expect_c_text(owned.result.message, c.message);
    codes.push_back(owned.result.code);
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end()) << "two kinds share a code";
  for (int32_t never : {0, 27, 28, 29}) EXPECT_EQ(std::count(codes.begin(), codes.end(), never), 0);
}

// The code belongs to the kind, not to its place in the set.
TEST(CallResult, CodeDependsOnTheKindAloneWhateverTheSet) {
  struct Case {
    CallResult result;
    int32_t code;
  };
  const Case cases[] = {
      {error_to_call_result(with_frames(CallError(RepositoryAlreadyExists{"/r"}), {})), 41},
      {error_to_call_result(with_frames(CallError(RepositoryNotFound{"/r"}), {})), 45},
      {error_to_call_result(with_frames(RepositoryCreateError(RepositoryAlreadyExists{"/r"}), {})), 41},
      {error_to_call_result(with_frames(FileWriteError(InvalidAddress{"zz"}), {})), 32},
      {error_to_call_result(with_frames(ObliterateError(InvalidAddress{"zz"}), {})), 32},
      {error_to_call_result(with_frames(ArgumentError(InvalidArguments{"n"}), {})), 1},
      {error_to_call_result(with_frames(TreeLoadError(NotFound{}), {})), 13},
      {error_to_call_result(with_frames(TokenStoreError(TokenNotFound{}), {})), 36},
      {error_to_call_result(with_frames(InternalOnlyError(Internal{new_string_error("x")}), {})), -1},
      {error_to_call_result(with_frames(ArgumentError(Internal{new_string_error("x")}), {})), -1},
      // a set value taken whole at a first context is opaque: its kind no longer counts
      {error_to_call_result(trace_error_with_message<CallError>(
           new_traced<BranchError>(BranchNotFound{"x"}), "Invalid branch")),
       -1},
  };
  for (const auto& c : cases) {
    OwnedResult owned(c.result);
    EXPECT_EQ(owned.result.code, c.code);
  }
}

// A kind keeps its own text however many contexts it gathered; an `Internal` tells the newest
// context that exists, then its source.
TEST(CallResult, MessageIsTheDisplayTextOfTheValue) {
  struct Case {
    BranchError value;
    std::vector<const char*> contexts;  // oldest first; null for a frame without message
    std::string message;
  };
  const Case cases[] = {
      {BranchError(BranchNotFound{"main"}), {nullptr, "a", "b", "c"}, "branch not found: main"},
      {BranchError(BranchNotFound{""}), {nullptr}, "branch not found: "},
      {BranchError(Internal{new_string_error("boom")}), {nullptr}, "boom"},
      {BranchError(Internal{new_string_error("boom")}), {nullptr, "older", nullptr}, "older: boom"},
      {BranchError(Internal{new_string_error("boom")}), {"oldest", "newer", nullptr}, "newer: boom"},
      {BranchError(Internal{new_string_error("boom")}), {"older", ""}, ": boom"},
  };
  for (const auto& c : cases) {
    OwnedResult owned(error_to_call_result(with_frames(c.value, c.contexts)));
    expect_c_text(owned.result.message, c.message);
  }
}

// The road of a failure: made in one place, forwarded through three callers into other sets.
TEST(CallResult, TraceEntriesAreTheFramesOldestFirst) {
  const auto made = std::source_location::current();
  vesk::Result<void, StateError> step = std::unexpected(new_traced<StateError>(BranchNotFound{"dev"}, made));
  auto in_branch = vesk::forward<BranchError>(std::move(step), "loading branch");
  auto in_commit = vesk::forward<CommitError>(std::move(in_branch), "");
  const auto last = std::source_location::current();
  auto in_call = vesk::forward<CallError>(std::move(in_commit), "committing");

  OwnedResult owned(outcome_to_call_result(std::move(in_call)));
  EXPECT_EQ(owned.result.code, 34);
  expect_c_text(owned.result.message, "branch not found: dev");
  ASSERT_EQ(owned.result.trace.len, 4u);
  const CTraceEntry* entries = owned.result.trace.data;
  const std::optional<std::string_view> messages[] = {std::nullopt, "loading branch", "", "committing"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expect_c_text(entries[i].file, made.file_name());
    expect_c_text(entries[i].message, messages[i]);
  }
  EXPECT_EQ(entries[0].line, made.line());
  EXPECT_EQ(entries[0].column, made.column());
  EXPECT_EQ(entries[3].line, last.line() + 1);
}

TEST(CallResult, OverflowedTraceGivesItsSixteenNewestFrames) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("step " + std::to_string(i));
  std::vector<const char*> contexts;
  for (const auto& name : names) contexts.push_back(name.c_str());
  const auto error = with_frames(CommitError(NothingStaged{}), contexts);
  ASSERT_TRUE(error.trace.overflow);

  OwnedResult owned(error_to_call_result(error));
  ASSERT_EQ(owned.result.trace.len, 16u);
  for (size_t i = 0; i < 16; ++i) expect_c_text(owned.result.trace.data[i].message, names[i + 4]);
}

TEST(CallResult, TextsWithZeroBytesAreCopiedWhole) {
  const std::string reason("a\0b", 3);
  OwnedResult owned(error_to_call_result(with_frames(ArgumentError(InvalidArguments{reason}), {})));
  expect_c_text(owned.result.message, "invalid arguments: " + reason);
  EXPECT_EQ(owned.result.message.len, 22u);
}

// The explicit frames of the by-reference form are reported, not the value's own.
TEST(CallResult, ByReferenceFormReportsTheFramesItIsGiven) {
  const auto error = with_frames(StageError(NodeNotFound{}), {nullptr, "one", "two"});
  const std::span<const TraceFrame> frames(error.trace.locations.data() + 1, 2);
  OwnedResult owned(error_to_call_result(error, frames));
  EXPECT_EQ(owned.result.code, 15);
  ASSERT_EQ(owned.result.trace.len, 2u);
  expect_c_text(owned.result.trace.data[0].message, "one");
  expect_c_text(owned.result.trace.data[1].message, "two");
}

// Converting the outcome releases the error: the record holds copies, not references.
TEST(CallResult, OutcomeConversionReleasesTheError) {
  const SharedError source = new_string_error("gone");
  std::expected<int, Traced<LoginError>> outcome =
      std::unexpected(with_frames(LoginError(Internal{source}), {"ctx"}));
  ASSERT_EQ(source.use_count(), 2);
  OwnedResult owned(outcome_to_call_result(std::move(outcome)));
  EXPECT_EQ(source.use_count(), 1);
  expect_c_text(owned.result.message, "ctx: gone");
}

}  // namespace
