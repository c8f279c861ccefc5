/*
 * Turns a value text into a typed value and sets it under a key in a metadata blob. Text is parsed
 * before the blob is touched, so malformed text leaves the record unchanged. Failures found here
 * pass through value_setting_failed and refusals by the blob through
 * revision_metadata_set_outcome; both add the same context, so callers see one message whichever
 * step failed.
 */
#include "revision/commit/revision_metadata_value.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "error_set/convert.h"
#include "revision/metadata/metadata_api_value.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kRevisionMetadataValueSettingFailed = "Failed setting revision metadata";

CommitTraced value_setting_failed(std::string reason) {
  return error_set::add_context(commit_internal(std::move(reason)), kRevisionMetadataValueSettingFailed);
}

template <class T>
CommitResult<T> parsed_hex(std::expected<T, base::HexParseError> parsed) {
  if (!parsed) return std::unexpected(value_setting_failed(base::hex_parse_error_text(parsed.error())));
  return std::move(*parsed);
}

// Text that is neither form of true gives false, not an error: "TRUE" is true, while "yes", "tru"
// and the empty text are false. The four-iterator std::equal also compares lengths, so a mere
// prefix does not match.
bool flag_of(std::string_view text) {
  constexpr std::string_view kTrue = "true";
  if (text == "1") return true;
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // plain char above 127 can be.
  return std::equal(text.begin(), text.end(), kTrue.begin(), kTrue.end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

CommitResult<void> set_numeric(MetadataBlob& blob, std::string_view key, std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // The encoder checks the text and yields the stored bytes. The same Numeric type is given to it
  // and to the blob, so the tag always matches the encoding.
  auto encoded = encode_metadata_api_value({bytes, text.size()}, uint8_t(MetadataValueType::Numeric));
  if (!encoded) return std::unexpected(value_setting_failed("invalid numeric value"));
  return revision_metadata_set_outcome(metadata_blob_set(blob, key, *encoded, uint8_t(MetadataValueType::Numeric)));
}

}  // namespace

CommitResult<void> revision_metadata_set_outcome(MetadataResult<void> set) {
  if (set) return {};
  CommitTraced error =
      error_set::wrap_as_internal<error_set::CommitError>(error_set::into_boxed(std::move(set.error())));
  return std::unexpected(error_set::add_context(std::move(error), kRevisionMetadataValueSettingFailed));
}

std::optional<uint8_t> revision_metadata_value_type(uint32_t format) {
  const std::optional<uint8_t> type = metadata_format_value_type(format);
  // An empty optional compares unequal to both numbers, so an unknown format code ends in nullopt
  // along with types a revision does not take.
  if (type == uint8_t(MetadataValueType::Numeric) || type == uint8_t(MetadataValueType::String)) return type;
  return std::nullopt;
}

CommitResult<void> set_revision_metadata_value(MetadataBlob& blob, std::string_view key, std::string_view text,
                                               uint8_t type) {
  // The type arrives as a raw number; one without a case here reaches the default and fails with
  // the blob untouched.
  switch (static_cast<MetadataValueType>(type)) {
    case MetadataValueType::AddressWithId: {
      VESK_TRY(value, parsed_hex(base::parse_address_with_id(text)));
      return revision_metadata_set_outcome(metadata_blob_set_address_with_id(blob, key, value));
    }
    case MetadataValueType::Flag:
      return revision_metadata_set_outcome(set_metadata_flag(blob, key, flag_of(text)));
    case MetadataValueType::Id: {
      VESK_TRY(value, parsed_hex(base::parse_id16_hex(text)));
      return revision_metadata_set_outcome(set_metadata_id(blob, key, value));
    }
    case MetadataValueType::Address: {
      VESK_TRY(value, parsed_hex(base::parse_address32_hex(text)));
      return revision_metadata_set_outcome(metadata_blob_set_address(blob, key, value));
    }
    case MetadataValueType::Numeric:
      return set_numeric(blob, key, text);
    case MetadataValueType::String:
      return revision_metadata_set_outcome(metadata_blob_set_string(blob, key, text));
    default:
      return std::unexpected(value_setting_failed("Unsupported metadata type"));
  }
}

}  // namespace vesk::revision
