/*
 * Builds the file diff event in one place, send_diff_text_event, which the binary and the unified
 * diff senders both end in. The event holds pointers into strings, so their owner is handed over
 * with it.
 */
#include "revision/file/file_diff_event.h"

#include <memory>
#include <utility>

#include "base/call_event.h"
#include "error_set/convert.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

struct DiffTexts {
  std::string path;
  std::string diff;
};

}  // namespace

void send_diff_text_event(std::string_view path, std::string text, DiffFileKind kind) {
  // The pointers below must be taken after the strings have reached this shared object. Taken
  // earlier, a short string kept inside its std::string object would leave them pointing at the
  // old place once it is moved.
  auto texts = std::make_shared<DiffTexts>(DiffTexts{std::string(path), std::move(text)});
  VeskFileDiffEventData data{};
  data.path = VeskCString{texts->path.c_str(), texts->path.size()};
  data.diff = VeskCString{texts->diff.c_str(), texts->diff.size()};
  data.action = uint32_t(kind);
  base::send_call_event_data(VESK_EVENT_FILE_DIFF, data, std::move(texts));
}

void send_binary_diff_event(std::string_view path, DiffFileKind kind) {
  send_diff_text_event(path, std::string(kBinaryFilesDiffer), kind);
}

FileInfoResult send_file_diff_event(std::string_view old_text, std::string_view new_text,
                                    std::string_view old_label, std::string_view new_label,
                                    std::string_view path, DiffFileKind kind, const DiffTextOptions& options) {
  auto diff = build_unified_diff(old_text, new_text, old_label, new_label, options);
  if (!diff) return std::unexpected(error_set::internal_from_owned_text<error_set::FileInfoError>(std::move(diff.error())));
  if (!diff->empty()) send_diff_text_event(path, std::move(*diff), kind);
  return {};
}

}  // namespace vesk::revision
