#include "error_set/call_result.h"

#include <cstring>
#include <new>

#include "base/allocator/allocator.h"
#include "base/c_string.h"

namespace vesk::error_set {

CTraceEntry trace_frame_to_c_entry(const TraceFrame& frame) {
  CTraceEntry entry{};
  entry.file = base::to_owned_c_string(frame.file);
  entry.line = frame.line;
  entry.column = frame.column;
  if (frame.context) entry.message = base::to_owned_c_string(frame.context.view());
  return entry;
}

CallResult make_call_result(int32_t code, std::string message, std::span<const TraceFrame> frames) {
  CallResult result{};
  result.code = code;
  result.message = base::to_owned_c_string(message);
  if (!frames.empty()) {
    auto* entries = static_cast<CTraceEntry*>(
        base::tracked_alloc(frames.size() * sizeof(CTraceEntry), alignof(CTraceEntry)));
    for (size_t i = 0; i < frames.size(); ++i)
      new (&entries[i]) CTraceEntry(trace_frame_to_c_entry(frames[i]));
    result.trace = CTraceEntries{entries, frames.size()};
  }
  return result;
}

void release_call_result(CallResult& result) {
  if (result.trace.data) {
    auto* entries = const_cast<CTraceEntry*>(result.trace.data);
    for (size_t i = 0; i < result.trace.len; ++i) {
      base::free_owned_c_string(entries[i].file);
      base::free_owned_c_string(entries[i].message);
    }
    base::tracked_dealloc(entries, result.trace.len * sizeof(CTraceEntry), alignof(CTraceEntry));
  }
  base::free_owned_c_string(result.message);
  result = CallResult{};
}

}  // namespace vesk::error_set
