// Debug text of traced errors and error-set values: every frame, nested sources, escaping.
#include "error_set/debug_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_set/traced.h"
#include "kind_samples.h"

namespace vesk::error_set {
namespace {

// The writer appends, so starting from an empty string makes the result exactly the quoted form,
// with its surrounding quotes included.
std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

TEST(DebugQuoted, EscapesWhatWouldBreakTheLineOrHideCharacters) {
  // The text with a NUL is built with its length, 7, because construction from a bare pointer
  // would stop at the zero byte. The no-break space literal is split in two because the b of
  // "break" is a hexadecimal digit and would be read as part of the escape. The letter é as one
  // code point passes through, while the separate combining accent U+0301 is escaped, since it
  // would otherwise merge with the character before it. The byte 0xff is not valid UTF-8 and
  // becomes U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
      {std::string("nul\0end", 7), "\"nul\\0end\""},
      {"it's", "\"it's\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"e\xcc\x81", "\"e\\u{301}\""},
      {"no\xc2\xa0"
       "break",
       "\"no\\u{a0}break\""},
      {"zero\xe2\x80\x8bwidth", "\"zero\\u{200b}width\""},
      {"\xf0\x9f\x93\x81", "\"\xf0\x9f\x93\x81\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_quoted(text), expected) << expected;
}

// Builds the expected text from a real frame, for errors whose position is taken where they are
// created and would shift with edits to this file. It escapes nothing, so it suits only file names
// and contexts without quotes, backslashes or other characters that the writer escapes.
std::string frame_text(const TraceFrame& frame) {
  std::string out = "Location { file: \"" + std::string(frame.file) +
                    "\", line: " + std::to_string(frame.line) +
                    ", column: " + std::to_string(frame.column) + ", context: ";
  out += frame.context ? "Some(\"" + std::string(*frame.context) + "\")" : "None";
  return out + " }";
}

TEST(TracedDebug, SetValueIsItsVariantNameAroundTheTracedValue) {
  const Traced<CallError> error = new_traced<CallError>(NotFound{});
  EXPECT_EQ(traced_debug_string(error),
            "NotFound(Traced { inner: NotFound, trace: Trace { locations: [" +
                frame_text(error.trace.locations[0]) + "], overflow: false } })");
}

TEST(TracedDebug, TheSameKindAndTraceReadTheSameInEverySet) {
  // Both errors get the same explicit position, so the set type is the one difference left between
  // them. Equal texts then prove that the name of the set does not appear in the output.
  auto in_metadata =
      new_traced<MetadataOpError>(InvalidNodeHierarchy{7, 3, 5}, SourcePosition{"f", 1, 2});
  auto in_call = new_traced<CallError>(InvalidNodeHierarchy{7, 3, 5}, SourcePosition{"f", 1, 2});
  EXPECT_EQ(traced_debug_string(in_metadata), traced_debug_string(in_call));
  EXPECT_EQ(
      traced_debug_string(in_call),
      "InvalidNodeHierarchy(Traced { inner: InvalidNodeHierarchy { node: 7, expected_parent: 3, "
      "actual_parent: 5 }, trace: Trace { locations: [Location { file: \"f\", line: 1, column: "
      "2, context: None }], overflow: false } })");
}

TEST(TracedDebug, MessagesAreQuotedAndEscapedOnOneLine) {
  // StringError is traced directly here and not as a value of an error set, so no variant name
  // stands around Traced. Quotes, backslashes and the newline are placed in both the file name and
  // the context, because both go through the escaping.
  Traced<StringError> error{StringError("inner"), Trace::with_frame(TraceFrame{
                                                      "src/a \"b\".cpp", 3, 4,
                                                      SharedText::copy("line\nbreak \\ \"q\"")})};
  EXPECT_EQ(traced_debug_string(error),
            "Traced { inner: StringError(\"inner\"), trace: Trace { locations: [Location { file: "
            "\"src/a \\\"b\\\".cpp\", line: 3, column: 4, context: Some(\"line\\nbreak \\\\ "
            "\\\"q\\\"\") }], overflow: false } }");
}

TEST(TracedDebug, PrettyFormPutsEachFieldOnALineOfItsOwn) {
  // The braces in "in {x}" and the comma in "a, b" look like structure but are inside quoted text,
  // so the pretty form must not break lines there.
  Traced<StringError> error{StringError("in {x}"),
                            Trace::with_frame(TraceFrame{"f", 1, 2, SharedText::copy("a, b")})};
  // A pushed frame goes after the existing ones, and its null context prints as None.
  error.trace.push(TraceFrame{"g", 3, 4, nullptr});
  EXPECT_EQ(traced_debug_pretty_string(error),
            "Traced {\n"
            "    inner: StringError(\n"
            "        \"in {x}\",\n"
            "    ),\n"
            "    trace: Trace {\n"
            "        locations: [\n"
            "            Location {\n"
            "                file: \"f\",\n"
            "                line: 1,\n"
            "                column: 2,\n"
            "                context: Some(\n"
            "                    \"a, b\",\n"
            "                ),\n"
            "            },\n"
            "            Location {\n"
            "                file: \"g\",\n"
            "                line: 3,\n"
            "                column: 4,\n"
            "                context: None,\n"
            "            },\n"
            "        ],\n"
            "        overflow: false,\n"
            "    },\n"
            "}");
  // The pretty form can be made from finished one-line text alone. An empty list stays closed on
  // its line instead of being opened over two.
  EXPECT_EQ(pretty_debug_text("Trace { locations: [], overflow: true }"),
            "Trace {\n    locations: [],\n    overflow: true,\n}");
}

TEST(TracedDebug, AnEmptyTraceIsAnEmptyList) {
  const Traced<StringError> error{StringError("x"), Trace{}};
  EXPECT_EQ(
      traced_debug_string(error),
      "Traced { inner: StringError(\"x\"), trace: Trace { locations: [], overflow: false } }");
}

TEST(TracedDebug, SeventeenFramesReceivedShowTheSixteenNewestAndOverflow) {
  for (uint32_t received : {16u, 17u}) {
    auto error = new_traced<StateError>(NotFound{}, SourcePosition{"f", 1, 1});
    for (uint32_t line = 2; line <= received; ++line)
      error.trace.push(TraceFrame{"f", line, 1, nullptr});
    const std::string text = traced_debug_string(error);
    size_t locations = 0;
    for (size_t at = text.find("Location {"); at != std::string::npos;
         at = text.find("Location {", at + 1)) {
      ++locations;
    }
    EXPECT_EQ(locations, 16u) << received;
    const bool dropped = received > 16;
    EXPECT_EQ(text.find("line: 1,") == std::string::npos, dropped) << received;
    EXPECT_NE(text.find(dropped ? "overflow: true" : "overflow: false"), std::string::npos);
  }
}

TEST(TracedDebug, ASetValueAsSourceNestsItsWholeTrace) {
  auto inner = new_traced<BranchError>(BranchNotFound{"dev"}, SourcePosition{"inner.cpp", 5, 1});
  // The inner error keeps its own trace inside the source, and the outer trace starts anew with a
  // single frame that carries the message. Frames of the two are not merged.
  auto outer = trace_error_with_message<PushError>(std::move(inner), "wrapping",
                                                   SourcePosition{"outer.cpp", 9, 1});
  EXPECT_EQ(traced_debug_string(outer),
            "Internal(Traced { inner: Internal { source: BranchNotFound(Traced { inner: "
            "BranchNotFound { branch: \"dev\" }, trace: Trace { locations: [Location { file: "
            "\"inner.cpp\", line: 5, column: 1, context: None }], overflow: false } }) }, trace: "
            "Trace { locations: [Location { file: \"outer.cpp\", line: 9, column: 1, context: "
            "Some(\"wrapping\") }], overflow: false } })");
}

TEST(TracedDebug, AKindWrappedAsSourceShowsTheKindItself) {
  auto error = forward<ImmutableError>(
      Result<int, StateError>(std::unexpected(new_traced<StateError>(NodeNotFound{}))), "m");
  const std::string text = traced_debug_string(error.error());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // frames after the prefix depend on positions in the source and are left out of the comparison.
  // The source is the bare kind, without the variant name and trace that a nested set value shows.
  EXPECT_EQ(text.rfind("Internal(Traced { inner: Internal { source: NodeNotFound }, trace: ", 0),
            0u)
      << text;
}

}  // namespace
}  // namespace vesk::error_set
