// Conversions between error sets and `forward`: kinds are kept where the target holds them, any
// other error becomes the target's `Internal`, and an `Internal` is never nested.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "error_set/traced.h"
#include "kind_samples.h"
#include "support/source_dir.h"

namespace vesk::error_set {
namespace {

using testing::all_kinds;
using testing::sample_kind;
using testing::sample_value;

template <class T, class E>
Result<T, E> failed(Traced<E> error) {
  return std::unexpected(std::move(error));
}

std::string display(const ErrorObject* error) {
  std::string out;
  if (error) error->write_display(out);
  return out;
}

bool is_common(ErrorKind kind) {
  return kind != ErrorKind::Internal && kind != ErrorKind::InvalidAddress;
}

// Raising a kind is checked against the set's members when the code is compiled.
static_assert(std::constructible_from<FileWriteError, InvalidAddress>);
static_assert(!std::constructible_from<CallError, InvalidAddress>);
static_assert(!std::constructible_from<ImmutableError, NodeNotFound>);
static_assert(std::constructible_from<InternalOnlyError, Internal>);
static_assert(!std::constructible_from<InternalOnlyError, NotFound>);

Result<int, StateError> load_node(bool fail) {
  if (fail) return std::unexpected(new_traced<StateError>(NodeNotFound{}));
  return 41;
}

Result<void, StateError> check(bool fail) {
  if (fail) return std::unexpected(new_traced<StateError>(WriteRequired{}));
  return {};
}

Result<int, CommitError> commit_step(bool fail_load, bool fail_check) {
  VESK_TRY_VOID(forward<CommitError>(check(fail_check), "checking"));
  VESK_TRY(node, forward<CommitError>(load_node(fail_load), "Failed deserializing state block"));
  return node + 1;
}

TEST(TryMacros, UnwrapOrReturnTheForwardedError) {
  EXPECT_EQ(commit_step(false, false), 42);
  auto load_failed = commit_step(true, false);
  ASSERT_FALSE(load_failed);
  EXPECT_EQ(load_failed.error().inner.kind(), ErrorKind::NodeNotFound);
  EXPECT_EQ(*load_failed.error().trace.locations.back().context,
            "Failed deserializing state block");
  auto check_failed = commit_step(true, true);
  ASSERT_FALSE(check_failed);
  EXPECT_EQ(check_failed.error().inner.kind(), ErrorKind::WriteRequired);
}

TEST(ErrorSets, EngineSetsHoldEveryCommonKindAndOnlyTwoHoldInvalidAddress) {
  auto check = []<class S>(std::type_identity<S>, bool with_address) {
    for (ErrorKind kind : all_kinds()) {
      const bool expected = is_common(kind) || kind == ErrorKind::Internal ||
                            (kind == ErrorKind::InvalidAddress && with_address);
      EXPECT_EQ(S::holds(kind), expected) << S::name << " " << kind_name(kind);
    }
    EXPECT_EQ(S::declared_order().back(), ErrorKind::Internal) << S::name;
    EXPECT_EQ(S::declared_order().size(), with_address ? 46u : 45u) << S::name;
  };
  check(std::type_identity<StateError>{}, false);
  check(std::type_identity<CallError>{}, false);
  check(std::type_identity<CommitError>{}, false);
  check(std::type_identity<MergeError>{}, false);
  check(std::type_identity<FileWriteError>{}, true);
  check(std::type_identity<ObliterateError>{}, true);
}

TEST(ErrorSets, DeclaredOrderDecidesVariantIndexButNotCodes) {
  const auto commit = new_traced<CommitError>(NothingStaged{});
  const auto stage = new_traced<StageError>(NothingStaged{});
  EXPECT_EQ(commit.inner.variant_index(), 0u);
  EXPECT_EQ(stage.inner.variant_index(), 15u);
  EXPECT_EQ(commit.inner.code(), 21);
  EXPECT_EQ(stage.inner.code(), 21);
  EXPECT_EQ(CallError::declared_order().front(), ErrorKind::RepositoryAlreadyExists);
  EXPECT_EQ(new_traced<CallError>(Internal{new_string_error("x")}).inner.variant_index(), 44u);
}

TEST(Forward, SuccessPassesUnchangedAndNeverMakesTheMessage) {
  bool made = false;
  auto result = forward_with<RealizeError>(Result<std::string, StateError>("value"), [&] {
    made = true;
    return std::string("never");
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "value");
  EXPECT_FALSE(made);
  EXPECT_TRUE((forward<CallError>(Result<void, StateError>(), "unused")));
}

TEST(Forward, EveryCommonKindKeepsItsKindPayloadAndTraceBetweenEngineSets) {
  for (ErrorKind kind : all_kinds()) {
    if (!is_common(kind)) continue;
    auto source = sample_value<StateError>(kind, 11);
    source.trace.push(TraceFrame{"mid.cpp", 12, 3, SharedText::copy("middle")});
    const std::string before = traced_to_string(source);
    const uint32_t line = __LINE__ + 1;
    auto result = forward<CommitError>(failed<int>(std::move(source)), "Failed deserializing");
    ASSERT_FALSE(result);
    const Traced<CommitError>& error = result.error();
    EXPECT_EQ(error.inner.kind(), kind) << kind_name(kind);
    EXPECT_EQ(traced_to_string(error), before) << kind_name(kind);
    ASSERT_EQ(error.trace.locations.size(), 3u);
    EXPECT_EQ(error.trace.locations[0].line, 11u);
    EXPECT_EQ(*error.trace.locations[1].context, "middle");
    EXPECT_EQ(error.trace.locations[2].file, "tests/error_set/convert_test.cpp");
    EXPECT_EQ(error.trace.locations[2].line, line);
    EXPECT_EQ(*error.trace.locations[2].context, "Failed deserializing");
  }
}

TEST(Forward, PayloadsSurviveTheConversion) {
  auto hierarchy =
      forward<MergeError>(failed<int>(new_traced<StateError>(InvalidNodeHierarchy{7, 2, 5})), "m");
  EXPECT_EQ(hierarchy.error().inner.value().hierarchy().expected_parent, 2u);
  auto payload = forward<ImmutableError>(
      failed<int>(new_traced<StorageError>(PayloadNotFound{testing::sample_address()})), "m");
  EXPECT_EQ(payload.error().inner.value().address(), testing::sample_address());
  auto file =
      forward<FileInfoError>(failed<int>(new_traced<StateError>(RevisionNotFound{"r9"})), "");
  EXPECT_EQ(file.error().inner.text(), "r9");
}

TEST(Forward, AKindTheTargetLacksBecomesItsInternalWithTheKindAsSource) {
  auto result = forward<ImmutableError>(failed<int>(new_traced<StateError>(NodeNotFound{})),
                                        "loading fragment");
  const Traced<ImmutableError>& error = result.error();
  ASSERT_EQ(error.inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(error.inner.code(), -1);
  ASSERT_TRUE(error.inner.source());
  EXPECT_EQ(error.inner.source()->type_id(), kind_type_id(ErrorKind::NodeNotFound));
  EXPECT_EQ(error.inner.source()->source(), nullptr);
  EXPECT_EQ(traced_to_string(error), "loading fragment: Node not found");
  EXPECT_EQ(error.trace.locations.size(), 2u);

  // Back into a set that has the kind: it stays Internal with the very same source.
  const ErrorObject* source = error.inner.source().get();
  auto onward = forward<CommitError>(failed<int>(Traced<ImmutableError>(result.error())), "up");
  EXPECT_EQ(onward.error().inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(onward.error().inner.source().get(), source);
}

TEST(Forward, InvalidAddressBecomesInternalOutsideTheTwoSetsThatHoldIt) {
  auto kept =
      forward<ObliterateError>(failed<int>(new_traced<FileWriteError>(InvalidAddress{"zz"})), "m");
  EXPECT_EQ(kept.error().inner.kind(), ErrorKind::InvalidAddress);
  EXPECT_EQ(kept.error().inner.code(), 32);
  EXPECT_EQ(traced_to_string(kept.error()), "invalid address: zz");
  auto lost =
      forward<CallError>(failed<int>(new_traced<FileWriteError>(InvalidAddress{"zz"})), "m");
  EXPECT_EQ(lost.error().inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(traced_to_string(lost.error()), "m: invalid address: zz");
}

TEST(Forward, AnInternalThroughFiveSetsKeepsOneSourceAndGainsOneFramePerStep) {
  auto start = internal_from_text<StateError>("corrupt block");
  const ErrorObject* source = start.inner.source().get();
  auto a = forward<RealizeError>(failed<int>(std::move(start)), "one");
  auto b = forward<LinkError>(std::move(a), "two");
  auto c = forward<ImmutableError>(std::move(b), "three");
  auto d = forward<StorageError>(std::move(c), "four");
  auto e = forward<CallError>(std::move(d), "five");
  const Traced<CallError>& error = e.error();
  EXPECT_EQ(error.inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(error.inner.source().get(), source);
  EXPECT_EQ(error.inner.source()->type_id(), type_id_of<StringError>());
  EXPECT_EQ(error.inner.source()->source(), nullptr);
  EXPECT_EQ(error.trace.locations.size(), 6u);
  EXPECT_EQ(traced_to_string(error), "five: corrupt block");
  EXPECT_EQ(error.inner.source().use_count(), 1);
}

TEST(Forward, SameSetKeepsTheVariantAndAddsOneFrame) {
  auto result = forward(failed<int>(new_traced<BranchError>(DeleteProtected{"main"})), "again");
  EXPECT_EQ(result.error().inner.kind(), ErrorKind::DeleteProtected);
  EXPECT_EQ(result.error().inner.text(), "main");
  EXPECT_EQ(result.error().trace.locations.size(), 2u);
}

TEST(Forward, AddContextKeepsEveryVariantOfItsSet) {
  for (ErrorKind kind : BranchError::declared_order()) {
    auto error = add_context(sample_value<BranchError>(kind), "Nothing known about branch");
    EXPECT_EQ(error.inner.kind(), kind) << kind_name(kind);
    ASSERT_EQ(error.trace.locations.size(), 2u);
    EXPECT_EQ(*error.trace.locations[1].context, "Nothing known about branch");
  }
}

TEST(Forward, BareInternalIsUnwrappedNotNested) {
  Traced<Internal> incoming{Internal{new_string_error("remote failed")},
                            Trace::with_frame(TraceFrame{"remote.cpp", 1, 1, nullptr})};
  const ErrorObject* source = incoming.inner.source.get();
  auto same = forward<Internal>(failed<int>(std::move(incoming)), "receiving message");
  EXPECT_EQ(same.error().inner.source.get(), source);
  auto into_set = forward<CallError>(std::move(same), "call");
  EXPECT_EQ(into_set.error().inner.source().get(), source);
  auto back = forward<Internal>(std::move(into_set), "receiving message");
  EXPECT_EQ(back.error().inner.source.get(), source);
  EXPECT_EQ(back.error().trace.locations.size(), 4u);
}

TEST(Forward, AFullTraceDropsItsOldestFrameOnBothRoutes) {
  auto full = [] {
    auto error = sample_value<StateError>(ErrorKind::NodeNotFound, 1);
    for (uint32_t line = 2; line <= 16; ++line) error.trace.push(TraceFrame{"f", line, 1, nullptr});
    return error;
  };
  auto matched = forward<CommitError>(failed<int>(full()), "kept kind");
  auto wrapped = forward<ImmutableError>(failed<int>(full()), "became internal");
  for (const Trace* trace : {&matched.error().trace, &wrapped.error().trace}) {
    ASSERT_EQ(trace->locations.size(), 16u);
    EXPECT_EQ(trace->locations.front().line, 2u);
    EXPECT_TRUE(trace->overflow);
    EXPECT_TRUE(trace->locations.back().context);
  }
  EXPECT_EQ(wrapped.error().inner.kind(), ErrorKind::Internal);
}

TEST(Forward, OverflowSurvivesLaterConversions) {
  auto error = sample_value<StateError>(ErrorKind::NotFound);
  for (uint32_t line = 2; line <= 17; ++line) error.trace.push(TraceFrame{"f", line, 1, nullptr});
  ASSERT_TRUE(error.trace.overflow);
  auto converted =
      forward<UserInfoError>(forward<TransportError>(failed<int>(std::move(error)), "a"), "b");
  EXPECT_TRUE(converted.error().trace.overflow);
  EXPECT_EQ(converted.error().inner.kind(), ErrorKind::NotFound);
}

TEST(Forward, DeferredMessageIsFormattedOnFailure) {
  const base::Address state = testing::sample_address();
  auto result = forward_with<RealizeError>(failed<int>(new_traced<StateError>(NotFound{})), [&] {
    return "Failed to deserialize state " + base::address32_to_hex_string(state);
  });
  EXPECT_EQ(*result.error().trace.locations.back().context,
            "Failed to deserialize state " + base::address32_to_hex_string(state));
}

TEST(Forward, EmptyMessageIsStillAMessage) {
  auto result = forward<CallError>(failed<int>(internal_from_text<StateError>("x")), "");
  EXPECT_TRUE(result.error().trace.locations.back().context);
  EXPECT_EQ(traced_to_string(result.error()), ": x");
}

TEST(SmallSets, ComponentConversionsKeepTheirKinds) {
  struct Case {
    const char* name;
    ErrorKind kind;
  };
  for (ErrorKind kind : TransportError::declared_order()) {
    if (kind == ErrorKind::Internal) continue;
    auto user = forward<UserInfoError>(failed<int>(sample_value<TransportError>(kind)), "m");
    auto lock = forward<LockQueryError>(failed<int>(sample_value<TransportError>(kind)), "m");
    auto login = forward<LoginError>(failed<int>(sample_value<TransportError>(kind)), "m");
    EXPECT_EQ(user.error().inner.kind(), kind) << kind_name(kind);
    EXPECT_EQ(lock.error().inner.kind(), kind) << kind_name(kind);
    EXPECT_EQ(login.error().inner.kind(), kind) << kind_name(kind);
  }
  auto token = forward<LoginError>(failed<int>(new_traced<TokenStoreError>(TokenNotFound{})), "m");
  EXPECT_EQ(token.error().inner.code(), 36);
  auto unsupported = forward<CommitError>(
      forward<StorageError>(
          forward<LocalStoreError>(
              failed<int>(new_traced<UnsupportedOpError>(NotSupported{"codec 4"})), "a"),
          "b"),
      "c");
  EXPECT_EQ(unsupported.error().inner.code(), 18);
  EXPECT_EQ(traced_to_string(unsupported.error()), "Operation not supported: codec 4");
  auto path = forward<SharedStoreError>(failed<int>(new_traced<PathError>(InvalidPath{"/x"})), "");
  EXPECT_EQ(path.error().inner.code(), 31);
  auto access =
      forward<BranchCreateError>(failed<int>(new_traced<AccessError>(WriteRequired{})), "");
  EXPECT_EQ(access.error().inner.code(), 30);
  auto size = forward<CloneError>(failed<int>(new_traced<SizeError>(Oversized{"too big"})), "");
  EXPECT_EQ(traced_to_string(size.error()), "Oversized: too big");
  auto lacking = forward<PathError>(failed<int>(new_traced<StateError>(NotFound{})), "m");
  EXPECT_EQ(lacking.error().inner.code(), -1);
}

TEST(SmallSets, InternalOnlyValuesArriveAsTheTargetsInternalWithTheSameSource) {
  auto only = internal_from_text<InternalOnlyError>("opaque");
  const ErrorObject* source = only.inner.source().get();
  auto storage = forward<StorageError>(failed<int>(std::move(only)), "m");
  EXPECT_EQ(storage.error().inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(storage.error().inner.source().get(), source);
}

TEST(Boxing, ForeignErrorsAreHandedBackByTheDowncastAndWrappedAsSource) {
  auto as_box = [](auto error) { return into_boxed(std::move(error)); };
  std::vector<Traced<BoxedError>> boxes;
  boxes.push_back(as_box(
      Traced<StringError>{StringError("text"), Trace::with_frame(TraceFrame{"s", 1, 1, nullptr})}));
  boxes.push_back(as_box(Traced<IoError>{IoError(std::make_error_code(std::errc::io_error)),
                                         Trace::with_frame(TraceFrame{"io", 1, 1, nullptr})}));
  boxes.push_back(
      Traced<BoxedError>{BoxedError(to_shared_error(sample_value<CallError>(ErrorKind::NotFound))),
                         Trace::with_frame(TraceFrame{"whole", 1, 1, nullptr})});
  for (auto& box : boxes) {
    const ErrorTypeId id = box.inner.type_id();
    auto handed_back = downcast_into<StateError>(std::move(box));
    ASSERT_FALSE(handed_back);
    EXPECT_EQ(handed_back.error().inner.type_id(), id);
    auto internal = wrap_as_internal<StateError>(std::move(handed_back.error()));
    EXPECT_EQ(internal.inner.kind(), ErrorKind::Internal);
    EXPECT_EQ(internal.inner.source()->type_id(), id);
  }
}

TEST(Boxing, EveryKindAnswersNoSourceAndInternalAnswersItsSource) {
  for (ErrorKind kind : all_kinds()) {
    const KindError boxed(sample_kind(kind));
    if (kind == ErrorKind::Internal) {
      EXPECT_EQ(display(boxed.source()), "sample source");
    } else {
      EXPECT_EQ(boxed.source(), nullptr) << kind_name(kind);
    }
  }
}

TEST(FirstContext, APlainFailureBecomesInternalWithOneFrame) {
  const uint32_t line = __LINE__ + 1;
  auto io = trace_error_with_message<StorageError>(
      std::make_error_code(std::errc::no_such_file_or_directory), "open file: a");
  EXPECT_EQ(io.inner.kind(), ErrorKind::Internal);
  ASSERT_EQ(io.trace.locations.size(), 1u);
  EXPECT_EQ(io.trace.locations[0].line, line);
  EXPECT_EQ(traced_to_string(io), "open file: a: No such file or directory");
  EXPECT_EQ(io.trace.locations.capacity(), 8u);

  auto without =
      trace_error<StorageError>(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(traced_to_string(without), "No such file or directory");
  EXPECT_FALSE(without.trace.locations[0].context);

  auto owned = internal_from_owned_text<ArgumentError>(std::string("3/5 put items failed"));
  EXPECT_EQ(traced_to_string(owned), "3/5 put items failed");
  EXPECT_FALSE(owned.trace.locations[0].context);
}

TEST(FirstContext, ASetValueStartedAgainChainsItsMessagesThroughTheSource) {
  auto inner = sample_value<BranchError>(ErrorKind::Internal);
  inner.trace.push(TraceFrame{"b", 2, 1, SharedText::copy("older")});
  inner.trace.push(TraceFrame{"b", 3, 1, SharedText::copy("newest inner")});
  auto outer = trace_error_with_message<PushError>(std::move(inner), "putting fragment to remote");
  EXPECT_EQ(outer.trace.locations.size(), 1u);
  EXPECT_EQ(traced_to_string(outer), "putting fragment to remote: newest inner: sample source");
  // The whole value is opaque: no kind identity, and its source is its own Internal's source.
  EXPECT_NE(outer.inner.source()->type_id(), kind_type_id(ErrorKind::Internal));
  EXPECT_EQ(display(outer.inner.source()->source()), "sample source");
  EXPECT_EQ(display(outer.inner.source()->source()->source()), "");
}

TEST(FirstContext, ResultFormPassesSuccessAndTracesFailure) {
  std::expected<int, std::error_code> ok = 5;
  auto passed =
      trace_error_with_message<TokenStoreError>(std::move(ok), "Failed to lock store file");
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, 5);
  std::expected<int, std::error_code> bad =
      std::unexpected(std::make_error_code(std::errc::io_error));
  auto traced =
      trace_error_with_message<TokenStoreError>(std::move(bad), "Failed to lock store file");
  ASSERT_FALSE(traced);
  EXPECT_EQ(traced.error().inner.kind(), ErrorKind::Internal);
}

TEST(FirstContext, DeclarationFramesRecordTheSetsDeclarationWithColumnOne) {
  auto error = trace_error_with_message<StorageError>(std::make_error_code(std::errc::io_error),
                                                      "flush file", StorageError::declared_at());
  const TraceFrame& origin = error.trace.locations[0];
  EXPECT_EQ(origin.file, "src/error_set/sets.h");
  EXPECT_EQ(origin.column, 1u);

  std::ifstream header(std::string(vesk_test::source_dir()) + "/src/error_set/sets.h");
  std::string text;
  uint32_t line = 0, declared = 0;
  while (std::getline(header, text)) {
    ++line;
    if (text.rfind("VESK_ERROR_SET(StorageError,", 0) == 0) declared = line;
  }
  EXPECT_EQ(origin.line, declared);
  EXPECT_EQ(
      internal_from_text<StorageError>("fragment offset overflow", StorageError::declared_at())
          .trace.locations[0]
          .line,
      declared);
}

}  // namespace
}  // namespace vesk::error_set
