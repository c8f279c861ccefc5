#include "error_set/call_result.h"

#include <cstring>
#include <new>

#include "base/allocator/allocator.h"

namespace vesk::error_set {

CText copy_to_c_text(std::string_view text) {
  auto* buffer = static_cast<char*>(base::tracked_alloc(text.size() + 1, 1));
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return CText{buffer, text.size()};
}

CTraceEntry trace_frame_to_c_entry(const TraceFrame& frame) {
  CTraceEntry entry{};
  entry.file = copy_to_c_text(frame.file);
  entry.line = frame.line;
  entry.column = frame.column;
  if (frame.context) entry.message = copy_to_c_text(frame.context.view());
  return entry;
}

CallResult make_call_result(int32_t code, std::string message, std::span<const TraceFrame> frames) {
  CallResult result{};
  result.code = code;
  result.message = copy_to_c_text(message);
  if (!frames.empty()) {
    auto* entries = static_cast<CTraceEntry*>(
        base::tracked_alloc(frames.size() * sizeof(CTraceEntry), alignof(CTraceEntry)));
    for (size_t i = 0; i < frames.size(); ++i)
      new (&entries[i]) CTraceEntry(trace_frame_to_c_entry(frames[i]));
    result.trace = CTraceEntries{entries, frames.size()};
  }
  return result;
}

namespace {

void release_c_text(CText& text) {
  if (text.ptr) base::tracked_dealloc(const_cast<char*>(text.ptr), text.len + 1, 1);
  text = CText{};
}

}  // namespace

void release_call_result(CallResult& result) {
  if (result.trace.data) {
    auto* entries = const_cast<CTraceEntry*>(result.trace.data);
    for (size_t i = 0; i < result.trace.len; ++i) {
      release_c_text(entries[i].file);
      release_c_text(entries[i].message);
    }
    base::tracked_dealloc(entries, result.trace.len * sizeof(CTraceEntry), alignof(CTraceEntry));
  }
  release_c_text(result.message);
  result = CallResult{};
}

}  // namespace vesk::error_set
