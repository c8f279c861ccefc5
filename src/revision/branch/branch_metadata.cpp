/*
 * Translates between a branch's fields and the raw key and value entries of its metadata blob. The
 * writers and both read paths share one set of key names and one layout for ancestry entries, so a
 * change to either affects them all. The typed readers look up a single key and either fail or
 * fall back to a default, while the summary walks the entries once and repairs what it can. Both
 * ways of reading ancestry prefer the full stack and use the older single-parent pair as a
 * fallback.
 */
#include "revision/branch/branch_metadata.h"

#include <algorithm>

#include "base/utf8.h"
#include "error_set/messages/context.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;
namespace msg = error_set::msg::branch;

// These strings are the keys as stored in blobs. Changing one would make the field unreadable in
// records already written, since readers and writers look it up by the same constant.
constexpr std::string_view kId = "id";
constexpr std::string_view kName = "name";
constexpr std::string_view kCategory = "category";
constexpr std::string_view kCreator = "creator";
constexpr std::string_view kCreated = "created";
constexpr std::string_view kProtect = "protect";
constexpr std::string_view kStack = "stack";
constexpr std::string_view kParent = "parent";
constexpr std::string_view kBranchPoint = "branch-point";

Result<std::string, BranchError> read_text(std::span<const uint8_t> blob, std::string_view key,
                                           std::string_view context) {
  // A missing key or invalid text leaves here with the caller's context attached.
  VESK_TRY(text, forward<BranchError>(metadata_blob_get_str(blob, key), context));
  // The returned string owns its bytes, so it stays valid after the blob is gone.
  return std::string(text);
}

// The whole 48-byte entries of a "stack" value, in order; trailing bytes are ignored.
std::vector<BranchStackEntry> decode_stack(std::span<const uint8_t> value) {
  std::vector<BranchStackEntry> stack;
  stack.reserve(value.size() / kBranchStackEntrySize);
  // The bound checks a whole entry before each copy, so neither copy can read past the value. For
  // 100 bytes the entries at 0 and 48 are read; at 96 the loop stops because 96 + 48 exceeds 100,
  // and 4 bytes are left over.
  for (size_t at = 0; at + kBranchStackEntrySize <= value.size(); at += kBranchStackEntrySize) {
    BranchStackEntry entry;
    // Bytes 0 to 31 of an entry are the branch point and bytes 32 to 47 the parent id, the same
    // order in which `encode_stack` appends them.
    std::copy_n(value.begin() + ptrdiff_t(at), 32, entry.branch_point.bytes.begin());
    std::copy_n(value.begin() + ptrdiff_t(at + 32), 16, entry.parent.bytes.begin());
    stack.push_back(entry);
  }
  return stack;
}

// The inverse of `decode_stack`: entries are laid end to end without a count or separator, so two
// entries give 96 bytes and the reader derives the number from the length.
std::vector<uint8_t> encode_stack(std::span<const BranchStackEntry> stack) {
  std::vector<uint8_t> bytes;
  bytes.reserve(stack.size() * kBranchStackEntrySize);
  for (const BranchStackEntry& entry : stack) {
    bytes.insert(bytes.end(), entry.branch_point.bytes.begin(), entry.branch_point.bytes.end());
    bytes.insert(bytes.end(), entry.parent.bytes.begin(), entry.parent.bytes.end());
  }
  return bytes;
}

// The first N bytes of a value; all zero when it is shorter.
template <class T>
T leading_bytes(std::span<const uint8_t> value) {
  T out;
  // A longer value is cut rather than refused: 20 bytes under "parent" still give an id, made of
  // the first 16. The size test keeps a short value from being read past its end.
  if (value.size() >= out.bytes.size()) std::copy_n(value.begin(), out.bytes.size(), out.bytes.begin());
  return out;
}

std::string lossy_text(std::span<const uint8_t> value) {
  return base::utf8_lossy({reinterpret_cast<const char*>(value.data()), value.size()});
}

// Sets a text key unless it already holds valid UTF-8; true when it was set.
BranchResult<bool> fill_text(MetadataBlob& blob, std::string_view key, std::string_view value,
                             std::string_view failure) {
  // The test is whether the value can be read, not whether the key exists, so a value with broken
  // UTF-8 is overwritten just like a missing one.
  if (metadata_blob_get_str(blob, key)) return false;
  VESK_TRY_VOID(forward<BranchError>(metadata_blob_set_string(blob, key, value), failure));
  return true;
}

}  // namespace

Result<std::string, BranchError> read_branch_name(std::span<const uint8_t> blob) {
  return read_text(blob, kName, "reading branch name from metadata");
}

Result<std::string, BranchError> read_branch_creator(std::span<const uint8_t> blob) {
  return read_text(blob, kCreator, "reading branch creator from metadata");
}

Result<std::string, BranchError> read_branch_category(std::span<const uint8_t> blob) {
  return read_text(blob, kCategory, "reading branch category from metadata");
}

uint64_t read_branch_created(std::span<const uint8_t> blob) {
  // A stored 0 and an unreadable time look the same to the caller. Code that must tell them apart
  // has to ask the blob directly, as `patch_branch_metadata` does.
  return metadata_blob_get_u64(blob, kCreated).value_or(0);
}

std::vector<BranchStackEntry> read_branch_stack(std::span<const uint8_t> blob) {
  // Presence of the key decides, not its content: a "stack" value of 40 bytes holds no whole entry
  // and gives an empty ancestry, without a look at the older keys.
  if (auto stack = metadata_blob_get(blob, kStack)) return decode_stack(*stack);
  auto parent = metadata_blob_get_id(blob, kParent);
  // An all-zero parent id stands for no parent, so such a record reads as a branch without
  // ancestry.
  if (!parent || *parent == base::Id16{}) return {};
  // A missing branch point does not drop the parent; the entry is returned with a zero address.
  const base::Address branch_point = metadata_blob_get_address(blob, kBranchPoint).value_or(base::Address{});
  return {BranchStackEntry{branch_point, *parent}};
}

BranchResult<void> populate_branch_metadata(MetadataBlob& blob, base::Id16 id, std::string_view name,
                                            std::string_view category, std::string_view creator, uint64_t created,
                                            std::vector<BranchStackEntry> stack) {
  // The keys are set one after another and the first failure ends the call, leaving the earlier
  // keys in `blob`. After an error the blob is only partly filled.
  VESK_TRY_VOID(
      forward<BranchError>(metadata_blob_set_binary(blob, kId, id.bytes), msg::kFailedToPopulateBranchIdMetadata));
  VESK_TRY_VOID(
      forward<BranchError>(metadata_blob_set_string(blob, kName, name), msg::kFailedToPopulateBranchNameMetadata));
  VESK_TRY_VOID(forward<BranchError>(metadata_blob_set_string(blob, kCategory, category),
                                     msg::kFailedToPopulateBranchCategoryMetadata));
  VESK_TRY_VOID(forward<BranchError>(metadata_blob_set_string(blob, kCreator, creator),
                                     msg::kFailedToPopulateBranchCreatorMetadata));
  VESK_TRY_VOID(forward<BranchError>(metadata_blob_set_u64(blob, kCreated, created),
                                     msg::kFailedToPopulateBranchCreatedMetadata));
  VESK_TRY_VOID(
      forward<BranchError>(set_metadata_flag(blob, kProtect, false), msg::kFailedToPopulateBranchProtectMetadata));
  // A branch without a parent gets none of the three ancestry keys, which `read_branch_stack`
  // reads back as an empty list. The `front()` calls below rely on this return.
  if (stack.empty()) return {};
  constexpr std::string_view kStackFailure = msg::kFailedToPopulateBranchStackMetadata;
  VESK_TRY_VOID(forward<BranchError>(metadata_blob_set_binary(blob, kStack, encode_stack(stack)), kStackFailure));
  // The older keys can hold only one step, so of a three-entry stack they repeat the first, the
  // direct parent, while "stack" keeps all three.
  VESK_TRY_VOID(forward<BranchError>(set_metadata_id(blob, kParent, stack.front().parent), kStackFailure));
  return forward<BranchError>(metadata_blob_set_address(blob, kBranchPoint, stack.front().branch_point), kStackFailure);
}

BranchResult<bool> patch_branch_metadata(MetadataBlob& blob, std::string_view category, std::string_view creator,
                                         uint64_t created) {
  // Both texts are filled before the results are combined, so setting the category never skips the
  // creator.
  VESK_TRY(category_set, fill_text(blob, kCategory, category, msg::kFailedToPatchCategoryMetadata));
  VESK_TRY(creator_set, fill_text(blob, kCreator, creator, msg::kFailedToPatchCreatorMetadata));
  // Asks for the value itself instead of using `read_branch_created`, because a stored time of 0
  // is readable and must be kept. With a readable time and category but no creator, the result is
  // false || true, so true.
  if (metadata_blob_get_u64(blob, kCreated)) return category_set || creator_set;
  VESK_TRY_VOID(
      forward<BranchError>(metadata_blob_set_u64(blob, kCreated, created), msg::kFailedToPatchCreatedMetadata));
  return true;
}

BranchSummary summarize_branch_metadata(std::span<const uint8_t> blob, base::Id16 id,
                                        base::Address latest) {
  BranchSummary summary;
  // Held aside until the loop ends, because the order of entries is not relied on: "parent" may
  // come before or after "stack" and "branch-point".
  base::Id16 parent;
  base::Address branch_point;
  for (const ListedMetadataEntry& entry : listed_metadata_entries(blob)) {
    if (entry.key == kName) {
      summary.name = lossy_text(entry.value);
    } else if (entry.key == kCategory) {
      summary.category = lossy_text(entry.value);
    } else if (entry.key == kCreator) {
      summary.creator = lossy_text(entry.value);
    } else if (entry.key == kCreated) {
      // The last entry wins even when it cannot be read: a valid time followed by a second
      // "created" of the wrong size ends as 0.
      summary.created = metadata_value_as_u64(entry.value).value_or(0);
    } else if (entry.key == kStack) {
      summary.stack = decode_stack(entry.value);
    } else if (entry.key == kParent) {
      parent = leading_bytes<base::Id16>(entry.value);
    } else if (entry.key == kBranchPoint) {
      branch_point = leading_bytes<base::Address>(entry.value);
    }
  }
  // Decided on the decoded stack, so the older pair also steps in when "stack" is present but too
  // short for one entry. A zero parent adds nothing.
  if (summary.stack.empty() && parent != base::Id16{}) summary.stack.push_back({branch_point, parent});
  // The id comes from the caller; an "id" entry inside the blob is passed over by the loop.
  summary.id = id;
  summary.latest = latest;
  return summary;
}

}  // namespace vesk::revision
