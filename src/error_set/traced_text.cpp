/*
 * Builds the trace part of a traced error's texts by appending to the caller's string, which is
 * not cleared first; the trace form writes its frames in stored order through the frame form.
 */
#include "error_set/traced_text.h"

#include "error_set/debug_text.h"

namespace vesk::error_set {

void write_frame_debug(std::string& out, const TraceFrame& frame) {
  out += "Location { file: ";
  append_debug_quoted(out, frame.file);
  out += ", line: ";
  out += std::to_string(frame.line);
  out += ", column: ";
  out += std::to_string(frame.column);
  out += ", context: ";
  if (frame.context) {
    out += "Some(";
    append_debug_quoted(out, frame.context.view());
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
}

void write_trace_debug(std::string& out, const Trace& trace) {
  out += "Trace { locations: [";
  for (size_t i = 0; i < trace.locations.size(); ++i) {
    if (i > 0) out += ", ";
    write_frame_debug(out, trace.locations[i]);
  }
  out += "], overflow: ";
  out += trace.overflow ? "true" : "false";
  out += " }";
}

// Without a frame that carries a message nothing is appended, not even the separator.
void write_newest_context(std::string& out, const Trace& trace) {
  if (const TraceFrame* frame = trace.newest_with_context()) {
    out += frame->context.view();
    out += ": ";
  }
}

}  // namespace vesk::error_set
