#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "error_set/boundary/engine_errors.h"
#include "error_set/boundary/first_context.h"
#include "error_set/boundary/fixed_positions.h"
#include "error_set/boundary/transport_errors.h"
#include "error_set/storage_errors.h"
#include "error_set/traced.h"

namespace {

using namespace vesk::error_set;

// What a made value shows, whatever its set.
struct Made {
  ErrorKind kind;
  std::string display;
  Trace trace;

  template <class S>
  static Made of(Traced<S> error) {
    return Made{error.inner.kind(), traced_to_string(error), std::move(error.trace)};
  }
};

struct Case {
  const char* name;
  Made made;
  ErrorKind kind;
  std::string display;
  SourcePosition position;
  std::optional<std::string_view> context;
};

void expect_made(const Case& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(c.made.kind, c.kind);
  EXPECT_EQ(c.made.display, c.display);
  ASSERT_EQ(c.made.trace.locations.size(), 1u);
  EXPECT_GE(c.made.trace.locations.capacity(), Trace::kInitialCapacity);
  EXPECT_FALSE(c.made.trace.overflow);
  const TraceFrame& frame = c.made.trace.locations[0];
  EXPECT_EQ(frame.file, c.position.file);
  EXPECT_EQ(frame.line, c.position.line);
  EXPECT_EQ(frame.column, c.position.column);
  if (c.context) {
    EXPECT_EQ(frame.context, *c.context);
  } else {
    EXPECT_FALSE(frame.context);
  }
}

Traced<LocalStoreError> local_not_found() { return new_traced<LocalStoreError>(NotFound{}); }

Traced<InternalOnlyError> bucket_read_failure() {
  return trace_error<InternalOnlyError>(new_string_error("truncated bucket"));
}

// Every constructor made at a component boundary, with the frame it must record.
TEST(BoundaryErrors, ConstructorsRecordTheirFixedOrCallerPositions) {
  const auto caller = std::source_location::current();
  const auto at_caller = SourcePosition::of(caller);
  vesk::base::AddressWithId address;
  address.address.bytes.fill(0xcd);
  std::string address_text;
  for (int i = 0; i < 32; ++i) address_text += "cd";
  address_text += "-" + std::string(32, '0');

  const Case cases[] = {
      {"storage text", Made::of(new_storage_internal_error("failed to reclaim buffer after defragmenting")),
       ErrorKind::Internal, "failed to reclaim buffer after defragmenting", kStorageErrorPosition,
       std::nullopt},
      {"storage owned text",
       Made::of(new_storage_boxed_internal_error("unexpected size: slice 3 vs buffer 4")),
       ErrorKind::Internal, "unexpected size: slice 3 vs buffer 4", kStorageErrorPosition, std::nullopt},
      {"storage over local store",
       Made::of(new_storage_internal_with_message(local_not_found(), "store get failed")),
       ErrorKind::Internal, "store get failed: Not found", kStorageErrorPosition, "store get failed"},
      {"compression", Made::of(new_compression_failure("bad frame")), ErrorKind::Internal, "bad frame",
       kCompressionErrorPosition, std::nullopt},
      {"local store text", Made::of(new_local_store_failure("index unreadable")), ErrorKind::Internal,
       "index unreadable", kLocalStoreErrorPosition, std::nullopt},
      {"local store with context",
       Made::of(local_store_failure_with_context(bucket_read_failure(),
                                                 "Failed to deserialize mutable store bucket for get")),
       ErrorKind::Internal, "Failed to deserialize mutable store bucket for get: truncated bucket",
       kLocalStoreErrorPosition, "Failed to deserialize mutable store bucket for get"},
      {"transport text", Made::of(new_transport_internal_error("not connected")), ErrorKind::Internal,
       "not connected", kTransportErrorPosition, std::nullopt},
      {"transport borrowed text",
       Made::of(new_transport_internal_error_from_text("client initialization failure")), ErrorKind::Internal,
       "client initialization failure", kTransportErrorPosition, std::nullopt},
      {"transport receive", Made::of(transport_internal_from_receive_error("get_metadata")),
       ErrorKind::Internal, "get_metadata: channel closed", kTransportErrorPosition, "get_metadata"},
      {"storage slow down", Made::of(new_storage_slow_down(caller)), ErrorKind::SlowDown,
       "Store overloaded, slow down", at_caller, std::nullopt},
      {"storage oversized", Made::of(new_storage_oversized("fragment", caller)), ErrorKind::Oversized,
       "Oversized: fragment", at_caller, std::nullopt},
      {"storage address", Made::of(new_storage_address_not_found(address, caller)),
       ErrorKind::AddressNotFound, "Address not found: " + address_text, at_caller, std::nullopt},
      {"transport no remote", Made::of(new_transport_no_remote_error(caller)), ErrorKind::NoRemote,
       "No remote configured", at_caller, std::nullopt},
      {"exchange not authenticated", Made::of(new_exchange_not_authenticated_error(caller)),
       ErrorKind::NotAuthenticated, "Not authenticated", at_caller, std::nullopt},
      {"dirty scan directory",
       Made::of(new_internal_with_message(std::make_error_code(std::errc::permission_denied),
                                          "Failed to read directory /tree/locked")),
       ErrorKind::Internal,
       "Failed to read directory /tree/locked: " + std::make_error_code(std::errc::permission_denied).message(),
       SourcePosition{"vesk-revision/src/file/dirty", 28, 1}, "Failed to read directory /tree/locked"},
      {"dirty scan entry",
       Made::of(new_internal_with_message(std::make_error_code(std::errc::io_error), "Failed to read directory entry")),
       ErrorKind::Internal, "Failed to read directory entry: " + std::make_error_code(std::errc::io_error).message(),
       SourcePosition{"vesk-revision/src/file/dirty", 28, 1}, "Failed to read directory entry"},
      {"working directory", Made::of(new_cwd_unavailable_error()), ErrorKind::Internal,
       "failed to get current working directory", SourcePosition{"vesk-revision/src/util/path", 14, 1},
       std::nullopt},
  };
  for (const auto& c : cases) expect_made(c);
}

TEST(BoundaryErrors, OwnedTextIsTakenOverWithoutCopy) {
  std::string text(100, 'q');
  const char* buffer = text.data();
  const auto error = new_storage_boxed_internal_error(std::move(text));
  const auto* source = dynamic_cast<const StringError*>(error.inner.source().get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->text().data(), buffer);
}

// The exchange hides a refusal behind `NotAuthenticated` at its own step, dropping the call's
// frames; any other failure stays visible as the source of an `Internal`.
TEST(BoundaryErrors, TokenExchangeFailures) {
  vesk::Result<void, TransportError> call = std::unexpected(new_traced<TransportError>(NotAuthorized{}));
  auto refused = vesk::forward(std::move(call), "calling the exchange");
  const auto line = std::source_location::current().line();
  const auto not_authenticated = exchange_failure(std::move(refused.error()));
  EXPECT_EQ(not_authenticated.inner.kind(), ErrorKind::NotAuthenticated);
  ASSERT_EQ(not_authenticated.trace.locations.size(), 1u);
  EXPECT_EQ(not_authenticated.trace.locations[0].line, line + 1);
  EXPECT_FALSE(not_authenticated.trace.locations[0].context);

  const auto other = exchange_failure(new_traced<TransportError>(Disconnected{}));
  EXPECT_EQ(other.inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(other.inner.code(), -1);
  EXPECT_EQ(traced_to_string(other), "Failed to exchange token: Disconnected from server");
  ASSERT_EQ(other.trace.locations.size(), 1u);
  EXPECT_EQ(other.trace.locations[0].context, "Failed to exchange token");
}

// A lazily built first-context message is made once on failure and never on success.
TEST(BoundaryErrors, LazyFirstContextFormatsOnlyOnFailure) {
  int calls = 0;
  auto make = [&] {
    ++calls;
    return std::string("Failed to clone file /x");
  };
  std::expected<int, std::error_code> ok = 7;
  const auto passed = trace_error_with_lazy_message<CloneError>(std::move(ok), make);
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, 7);
  EXPECT_EQ(calls, 0);

  std::expected<void, std::error_code> failed =
      std::unexpected(std::make_error_code(std::errc::permission_denied));
  const auto error = trace_error_with_lazy_message<CloneError>(std::move(failed), make);
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(traced_to_string(error.error()),
            "Failed to clone file /x: " + std::make_error_code(std::errc::permission_denied).message());
  ASSERT_EQ(error.error().trace.locations.size(), 1u);
  EXPECT_EQ(error.error().trace.locations[0].context, "Failed to clone file /x");
}

}  // namespace
