/*
 * Checks how gRPC statuses become transport errors. Seven codes are translated to a kind of their
 * own, each recorded at its own position; the others, including numbers outside the standard,
 * become Internal at one fixed position and show the code and message as text. A second route, for
 * a status that an operation does not handle, keeps the status as the source and adds the name of
 * the operation as context. On both routes the new error starts with exactly one frame.
 */
#include "error_set/grpc_status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "error_set/boundary/fixed_positions.h"
#include "error_set/traced_text.h"

namespace {

using namespace vesk::error_set;

struct Row {
  int32_t code;
  ErrorKind kind;
  std::string display;  // for the status message "m"
};

// Every standard code, a few numbers outside the standard, and what each becomes.
const Row kRows[] = {
    {0, ErrorKind::Internal, "OK: m"},
    {1, ErrorKind::Internal, "CANCELLED: m"},
    {2, ErrorKind::Disconnected, "Disconnected from server"},
    {3, ErrorKind::Internal, "INVALID_ARGUMENT: m"},
    {4, ErrorKind::Internal, "DEADLINE_EXCEEDED: m"},
    {5, ErrorKind::NotFound, "Not found"},
    {6, ErrorKind::Internal, "ALREADY_EXISTS: m"},
    {7, ErrorKind::NotAuthorized, "Not authorized to access repository"},
    {8, ErrorKind::SlowDown, "Store overloaded, slow down"},
    {9, ErrorKind::Internal, "FAILED_PRECONDITION: m"},
    {10, ErrorKind::Internal, "ABORTED: m"},
    {11, ErrorKind::Oversized, "Oversized: m"},
    {12, ErrorKind::NotSupported, "Operation not supported: m"},
    {13, ErrorKind::Internal, "INTERNAL: m"},
    {14, ErrorKind::Disconnected, "Disconnected from server"},
    {15, ErrorKind::Internal, "DATA_LOSS: m"},
    {16, ErrorKind::Internal, "UNAUTHENTICATED: m"},
    {17, ErrorKind::Internal, "code 17: m"},
    {-1, ErrorKind::Internal, "code -1: m"},
};

TEST(GrpcStatusTranslation, EachCodeBecomesItsKindWithOneFrameWithoutMessage) {
  for (const Row& row : kRows) {
    // Adds the code to any failure message of this round, since the assertions themselves do not
    // name the row.
    SCOPED_TRACE(row.code);
    const auto error = convert_to_transport_error(GrpcStatus{row.code, "m"});
    EXPECT_EQ(error.inner.kind(), row.kind);
    EXPECT_EQ(traced_to_string(error), row.display);
    ASSERT_EQ(error.trace.locations.size(), 1u);
    EXPECT_FALSE(error.trace.locations[0].context);
    EXPECT_FALSE(error.trace.overflow);
    if (row.kind == ErrorKind::Internal) {
      EXPECT_EQ(error.trace.locations[0].file, kTransportErrorPosition.file);
      EXPECT_EQ(error.trace.locations[0].line, kTransportErrorPosition.line);
      // The error's own code stays -1 whatever number the status had: 17, for example, appears
      // only in the display text.
      EXPECT_EQ(error.inner.code(), -1);
    } else {
      EXPECT_NE(error.trace.locations[0].file, kTransportErrorPosition.file);
    }
  }
}

// The frame tells which translation applied: no two translated rows share a position, and none is
// the caller's.
TEST(GrpcStatusTranslation, TranslatedRowsHaveTheirOwnPositions) {
  std::set<uint32_t> lines;
  // Codes 2 and 14 both become Disconnected, so the kind cannot tell them apart, but their lines
  // must differ. Insertion reports false for a line already in the set, which fails the test for
  // the second code that shares it.
  for (int32_t code : {2, 5, 7, 8, 11, 12, 14}) {
    const auto error = convert_to_transport_error(GrpcStatus{code, ""});
    const TraceFrame& frame = error.trace.locations[0];
    // The frame must not point into this test, which is the caller of the conversion.
    EXPECT_EQ(std::string_view(frame.file).find("grpc_status_test"), std::string_view::npos);
    EXPECT_TRUE(lines.insert(frame.line).second) << "code " << code;
  }
}

TEST(GrpcStatusTranslation, PayloadKindsTakeTheServerMessage) {
  struct Case {
    int32_t code;
    std::string message;
    std::string display;
  };
  // An empty message is kept as it is, so the display text ends after the colon and space.
  const Case cases[] = {
      {11, "", "Oversized: "},
      {11, "limit 4 MiB", "Oversized: limit 4 MiB"},
      {12, "mutable_cas", "Operation not supported: mutable_cas"},
  };
  for (const auto& c : cases) {
    const auto error = convert_to_transport_error(GrpcStatus{c.code, c.message});
    EXPECT_EQ(error.inner.text(), c.message);
    EXPECT_EQ(traced_to_string(error), c.display);
  }
}

// A status an operation does not handle stays whole as the source, named by the operation.
TEST(GrpcStatusTranslation, UnhandledStatusOfAnOperationKeepsTheStatusAsSource) {
  const auto error = transport_internal_from_status(GrpcStatus{13, "disk full"}, "mutable_store");
  EXPECT_EQ(error.inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(traced_to_string(error), "mutable_store: INTERNAL: disk full");
  ASSERT_EQ(error.trace.locations.size(), 1u);
  EXPECT_EQ(error.trace.locations[0].file, kTransportErrorPosition.file);
  EXPECT_EQ(error.trace.locations[0].context, "mutable_store");
  // The cast gives null if the source is of another type, so the check has to come before the
  // status is read. The debug text shows the name INTERNAL where the status holds the number 13.
  const auto* status = dynamic_cast<const GrpcStatusError*>(error.inner.source().get());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status().code, 13);
  EXPECT_EQ(debug_string(*status), "Status { code: INTERNAL, message: \"disk full\" }");
}

}  // namespace
