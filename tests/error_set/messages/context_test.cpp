/*
 * Checks the context message constants in two tables, one of templates and one of fixed texts.
 * Templates are run through the formatter with sample values and compared with the finished
 * sentence, while fixed texts are compared as they stand. Both tests use placeholder_count: it has
 * to match the number of values for a template and be zero for a fixed text.
 */
#include "error_set/messages/context.h"

#include <fmt/args.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace msg = vesk::error_set::msg;

// Resumes two characters after a match, so "slice {} vs content {}" counts 2. Just the bare form
// is counted; a placeholder such as {0} or {:x} is not.
size_t placeholder_count(std::string_view text) {
  size_t count = 0;
  for (size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

// Every message that takes values is a template for the formatter with one "{}" per value, and the
// value lands where the log reader expects it.
TEST(ContextMessages, TemplatesInsertTheirValuesInPlace) {
  // Values are strings even where the message speaks of sizes, so one table serves all templates.
  struct Case {
    std::string_view tmpl;
    std::vector<std::string> values;
    std::string_view expected;
  };
  const Case cases[] = {
      {msg::branch::kFailedToCreateBranchForLinkRepository,
       {"00112233445566778899aabbccddeeff"},
       "Failed to create branch for link repository 00112233445566778899aabbccddeeff"},
      {msg::branch::kFailedToUpdateLinkReferenceForLinkRepository,
       {"ab"},
       "Failed to update link reference for link repository ab"},
      {msg::commit::kFailedWritingFileToImmutableStore,
       {"dir/a.txt"},
       "Failed writing file dir/a.txt to immutable store"},
      {msg::commit::kFailedDeserializingParentStateWhenWeavingHistory,
       {"ff"},
       "Failed deserializing parent state ff when weaving history"},
      {msg::commit::kFailedReadingFile, {"a b"}, "Failed reading file a b"},
      {msg::file_unstage::kFailedToDeserializeRevisionState,
       {"00"},
       "Failed to deserialize revision state 00"},
      {msg::fs_realize::kFailedToSyncFile, {"x"}, "Failed to sync file x"},
      {msg::fs_realize::kFailedToDeserializeState, {"12"}, "Failed to deserialize state 12"},
      {msg::repository_clone::kFailedToCloneFile, {"/tmp/f"}, "Failed to clone file /tmp/f"},
      {msg::repository_clone::kFailedToCreateDirectory, {"/tmp/d"}, "Failed to create directory /tmp/d"},
      {msg::link_add::kFailedToCreateDirectory, {"/tmp/d"}, "Failed to create directory /tmp/d"},
      {msg::repository_status::kAccessingMetadataForFile, {"f"}, "accessing metadata for file f"},
      {msg::stage::kInvalidPath, {"../up"}, "Invalid path ../up"},
      {msg::transport_connection::kConnect, {"https://h:1"}, "connect: https://h:1"},
      {msg::storage_read::kUnexpectedSizeSliceVsContent, {"3", "4"}, "unexpected size: slice 3 vs content 4"},
      {msg::storage_read::kUnexpectedSizeSliceVsBuffer, {"3", "5"}, "unexpected size: slice 3 vs buffer 5"},
      {msg::storage_write::kFailedToQueryFileMetadata, {"denied"}, "failed to query file metadata: denied"},
  };
  for (const auto& c : cases) {
    // The count is checked before formatting because the formatter ignores surplus arguments and
    // throws on missing ones. A mismatch ends the test here, with the template in the report.
    ASSERT_EQ(placeholder_count(c.tmpl), c.values.size()) << c.tmpl;
    // The number of values differs from case to case, so the argument list is built at run time.
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    for (const auto& v : c.values) args.push_back(v);
    EXPECT_EQ(fmt::vformat(fmt::string_view(c.tmpl.data(), c.tmpl.size()), args), c.expected);
  }
}

// Fixed messages reach the frame as they are; the same text attached in two modules is one spelling.
TEST(ContextMessages, FixedMessagesKeepTheirExactSpelling) {
  // `expected` is a literal or the constant of another module. string_view compares characters, so
  // two separate constants with the same text are equal.
  struct Case {
    std::string_view actual;
    std::string_view expected;
  };
  const Case cases[] = {
      {msg::file_unstage::kInvalidPath, "Invalid path"},
      {msg::branch::kFailedToPatchCategoryMetadata, "Failed to patch CATEGORY metadata"},
      {msg::branch::kFailedToStoreNameToIdMapping, "Failed to store name-to-id mapping"},
      {msg::state::kScanAddParentDirectoryNodeMissingForNestedAdd,
       "scan add: parent directory node missing for nested add"},
      {msg::fs_realize::kFailedToRealizeMoveRename, "Failed to realize move/rename"},
      {msg::lock_file_query::kInvalidBranch, msg::lock_file_release::kInvalidBranch},
      {msg::storage_read::kPermitFailed, msg::storage_write::kPermitFailed},
      {msg::link::kNotConnected, "Not connected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, c.expected);
    // A fixed message is not formatted, so a "{}" in it would be shown literally. The name does
    // not tell the two sorts apart: kInvalidPath is fixed in file_unstage but a template in stage.
    EXPECT_EQ(placeholder_count(c.actual), 0u) << c.actual;
  }
}

}  // namespace
