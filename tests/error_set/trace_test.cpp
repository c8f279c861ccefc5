// Trace frames: the 16-frame cap, the overflow flag, message sharing and the display rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_set/traced.h"
#include "kind_samples.h"

namespace vesk::error_set {
namespace {

// A null message gives a frame without text, while "" gives one with an empty text. The display
// cases below depend on that difference.
TraceFrame frame(uint32_t line, const char* message = nullptr) {
  return TraceFrame{"src/x.cpp", line, 1, message ? SharedText::copy(message) : nullptr};
}

// A trace that received `total` frames in all, numbered by line from 1.
Trace trace_of_frames(uint32_t total) {
  // with_frame already supplies frame 1, so pushing starts at 2 and the least a trace can hold
  // here is one frame.
  Trace trace = Trace::with_frame(frame(1));
  for (uint32_t line = 2; line <= total; ++line) trace.push(frame(line));
  return trace;
}

std::vector<uint32_t> lines(const Trace& trace) {
  std::vector<uint32_t> out;
  for (const auto& f : trace.locations) out.push_back(f.line);
  return out;
}

// Both ends are included: range(85, 100) has 16 numbers.
std::vector<uint32_t> range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t line = first; line <= last; ++line) out.push_back(line);
  return out;
}

// Above the cap the oldest kept line is received - 15: 17 frames leave 2 to 17, and 100 leave 85
// to 100. Sixteen frames fill the trace without setting the flag; the seventeenth sets it.
TEST(Trace, KeepsTheSixteenNewestFramesInOrder) {
  struct Case {
    uint32_t received;
    uint32_t oldest_kept;
    bool overflow;
  };
  for (const Case c : {Case{1, 1, false}, Case{15, 1, false}, Case{16, 1, false}, Case{17, 2, true},
                       Case{100, 85, true}}) {
    const Trace trace = trace_of_frames(c.received);
    EXPECT_EQ(lines(trace), range(c.oldest_kept, c.received)) << c.received;
    EXPECT_EQ(trace.overflow, c.overflow) << c.received;
  }
}

// Pushing on to 40 frames shows that a full trace drops its oldest frame before adding the new
// one. Adding first would need room for 17 and make the vector grow again.
TEST(Trace, StartsWithRoomForEightAndGrowsOnceToSixteen) {
  Trace trace = Trace::with_frame(frame(1));
  EXPECT_EQ(trace.locations.capacity(), 8u);
  for (uint32_t line = 2; line <= 40; ++line) trace.push(frame(line));
  EXPECT_EQ(trace.locations.capacity(), 16u);
}

TEST(Trace, OverflowIsNeverReset) {
  Trace trace = trace_of_frames(17);
  ASSERT_TRUE(trace.overflow);
  trace.push(frame(18));
  EXPECT_TRUE(trace.overflow);
}

TEST(Trace, DroppingAFrameReleasesOnlyItsReferenceToTheMessage) {
  const SharedText shared = SharedText::copy("shared message");
  Trace trace = Trace::with_frame(TraceFrame{"a", 1, 1, shared});
  trace.push(TraceFrame{"a", 2, 1, shared});
  for (uint32_t line = 3; line <= 16; ++line) trace.push(frame(line));
  EXPECT_EQ(shared.use_count(), 3u);
  trace.push(frame(17));
  EXPECT_EQ(shared.use_count(), 2u);
  EXPECT_EQ(*trace.locations.front().context, "shared message");
  trace.push(frame(18));
  EXPECT_EQ(shared.use_count(), 1u);
}

// The text is copied, so changing the source afterwards has no effect. A handle made from "" is
// set and tests true; a default-made one is not.
TEST(SharedText, CopiesTheTextAndCountsHolders) {
  std::string source = "hello";
  SharedText text = SharedText::copy(source);
  source[0] = 'j';
  EXPECT_EQ(text.view(), "hello");
  SharedText copy = text;
  EXPECT_EQ(text.use_count(), 2u);
  // A move hands over the reference, so the count stays at 2 and the handle moved from is left
  // unset.
  SharedText moved = std::move(copy);
  EXPECT_EQ(text.use_count(), 2u);
  EXPECT_FALSE(copy);
  const SharedText empty = SharedText::copy("");
  EXPECT_TRUE(empty);
  EXPECT_EQ(empty.view(), "");
  EXPECT_FALSE(SharedText());
}

struct DisplayCase {
  const char* name;
  std::vector<const char*> messages;  // one per frame, oldest first; null for no message
  std::string expected;
};

Trace trace_with_messages(const std::vector<const char*>& messages) {
  Trace trace = Trace::with_frame(frame(1, messages.front()));
  for (size_t i = 1; i < messages.size(); ++i) trace.push(frame(2, messages[i]));
  return trace;
}

// The newest frame that has a message supplies the prefix: {"old", null} falls back to "old", but
// {"old", ""} stops at the empty text and prints ": inner text". The same result is required for a
// plain StringError, for Internal inside an error set and for Internal alone.
TEST(TracedDisplay, NewestMessageThenTheInnerError) {
  const std::vector<DisplayCase> cases = {
      {"no message at all", {nullptr, nullptr}, "inner text"},
      {"newest message wins", {"old", "new"}, "new: inner text"},
      {"newest frame without message", {"old", nullptr}, "old: inner text"},
      {"empty message counts", {"old", ""}, ": inner text"},
  };
  for (const auto& c : cases) {
    const Traced<StringError> plain{StringError("inner text"), trace_with_messages(c.messages)};
    EXPECT_EQ(traced_to_string(plain), c.expected) << c.name;
    const Traced<CallError> internal{CallError(Internal{new_string_error("inner text")}),
                                     trace_with_messages(c.messages)};
    EXPECT_EQ(traced_to_string(internal), c.expected) << c.name;
    const Traced<Internal> bare{Internal{new_string_error("inner text")},
                                trace_with_messages(c.messages)};
    EXPECT_EQ(traced_to_string(bare), c.expected) << c.name;
  }
}

// Messages reach the text of Internal, as tested above, but not that of a kind such as
// BranchNotFound, even with ten of them in the trace.
TEST(TracedDisplay, AKindShowsOnlyItsOwnTextWhateverTheMessages) {
  Traced<BranchError> error = new_traced<BranchError>(BranchNotFound{"main"});
  for (int i = 0; i < 10; ++i) error.trace.push(frame(2, "context"));
  EXPECT_EQ(traced_to_string(error), "branch not found: main");
}

TEST(NewTraced, OneFrameWithoutMessageAtTheCallersPosition) {
  // Stands for the line of the new_traced call right below, so nothing may be inserted between the
  // two.
  const uint32_t line = __LINE__ + 1;
  const Traced<LayerError> error = new_traced<LayerError>(AlreadyLinked{});
  ASSERT_EQ(error.trace.locations.size(), 1u);
  const TraceFrame& origin = error.trace.locations[0];
  EXPECT_EQ(origin.file, "tests/error_set/trace_test.cpp");
  EXPECT_EQ(origin.line, line);
  EXPECT_GT(origin.column, 0u);
  EXPECT_FALSE(origin.context);
  EXPECT_FALSE(error.trace.overflow);
  EXPECT_EQ(error.inner.kind(), ErrorKind::AlreadyLinked);
  // Compares addresses: trace_of has to return the error's own trace and not a copy.
  EXPECT_EQ(&trace_of(error), &error.trace);
}

}  // namespace
}  // namespace vesk::error_set
