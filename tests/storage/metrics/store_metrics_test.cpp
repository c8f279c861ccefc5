// The content store's instruments (names, kinds, unit, boundaries), what a compaction step records,
// and the diagnostic text of index records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "storage/local/compaction.h"
#include "storage/local/store_test_support.h"
#include "storage/metrics/entry_text.h"
#include "storage/metrics/metric_registry.h"
#include "storage/metrics/store_metrics.h"

namespace vesk::storage {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

// Durations are kept apart by attribute set, so a lookup must name the same attributes as the
// recording. For "compact" and true these are store "local", context "compact" and success true.
Attributes outcome_of(std::string_view context, bool success) {
  Attributes attributes = operation_attributes(context);
  attributes.push_back({"success", success});
  return attributes;
}

Attributes compact_outcome(bool success) { return outcome_of("compact", success); }

// How many durations `context` has recorded so far with `success`.
uint64_t samples(const StoreMetrics& metrics, std::string_view context, bool success) {
  // An attribute set without any sample has no data and counts as 0. The histogram is shared by
  // all stores of the process, so callers compare counts before and after an action instead of
  // expecting absolute numbers.
  return metrics.operation_duration->data(outcome_of(context, success)).value_or(HistogramData{}).count;
}

TEST(StoreMetrics, InstrumentsCarryTheMeterNameAndTheHistogramItsBoundaries) {
  auto metrics = new_store_metrics();
  // A superset check, because the registry is shared by the process and may hold instruments other
  // code has created.
  EXPECT_THAT(metric_registry().instrument_names(),
              IsSupersetOf({"zub.store.immutable.local.operation_duration",
                            "zub.store.immutable.local.compaction_target_size",
                            "zub.store.immutable.local.compaction_total_size",
                            "zub.store.immutable.local.compaction_group_target_size",
                            "zub.store.immutable.local.compaction_group_evicted_count",
                            "zub.store.immutable.local.compaction_group_evicted_size",
                            "zub.store.immutable.local.compaction_group_final_total_size",
                            "zub.store.immutable.local.compaction_final_size"}));
  EXPECT_EQ(metrics->operation_duration->unit(), "milliseconds");
  EXPECT_THAT(metrics->operation_duration->boundaries(),
              ElementsAre(10, 30, 50, 100, 200, 300, 400, 500, 1200, 2000, 5000, 10000, 15000, 20000, 30000, 60000));
  // Asking for the metrics again yields the same instruments, so recorded values carry over from
  // one store or test to the next. The tests below therefore work with sentinels and differences.
  EXPECT_EQ(new_store_metrics()->compaction_final_size, metrics->compaction_final_size) << "one instrument per name";
  EXPECT_EQ(new_store_gauge("compaction_total_size"), metrics->compaction_total_size);
  EXPECT_EQ(group_attributes(0), (Attributes{{"group", std::string("0")}}));
  EXPECT_EQ(group_attributes(255), (Attributes{{"group", std::string("255")}}));
  EXPECT_EQ(operation_attributes("evict"),
            (Attributes{{"store", std::string("local")}, {"context", std::string("evict")}}));
}

TEST(MetricRegistry, HistogramBucketsHoldValuesUpToTheirBoundary) {
  MetricRegistry registry;
  auto histogram = registry.f64_histogram("h", "ms", {10, 30});
  // A boundary belongs to the bucket below it: 0 and 10 fall in the first, 10.5 and 30 in the
  // second, 31 and 1e9 in the last, which has no upper limit.
  for (double value : {0.0, 10.0, 10.5, 30.0, 31.0, 1e9}) histogram->record(value, {{"k", true}});
  auto data = histogram->data({{"k", true}});
  ASSERT_TRUE(data);
  EXPECT_THAT(data->bucket_counts, ElementsAre(2, 2, 2));
  EXPECT_EQ(data->count, 6u);
  // A set of attributes that was never recorded has no data at all, as opposed to data with a
  // count of 0.
  EXPECT_FALSE(histogram->data({{"k", false}}));
  auto counter = registry.u64_counter("c");
  counter->add(0, {{"group", std::string("7")}});
  counter->add(5, {{"group", std::string("7")}});
  EXPECT_EQ(counter->value({{"group", std::string("7")}}), 5u);
  // Names come in order of creation; sorted order would put "c" first.
  EXPECT_THAT(registry.instrument_names(), ElementsAre("h", "c"));
}

TEST(StoreMetrics, ASkippedCompactionStepRecordsTargetTotalAndOneSuccessfulDuration) {
  TempDir temp;
  auto store = LocalImmutableStore::open(content_store_at(temp.path() / "immutable")).value();
  const StoreMetrics& metrics = store->metrics();
  // Written into two gauges beforehand, so that finding it unchanged afterwards proves the skipped
  // step did not record them. Checking for absence would not work, as an earlier test may have
  // left a value.
  const uint64_t sentinel = 0x5e5e5e;
  metrics.compaction_group_target_size->record(sentinel);
  metrics.compaction_final_size->record(sentinel);
  const uint64_t before = metrics.operation_duration->data(compact_outcome(true)).value_or(HistogramData{}).count;

  auto payload = bytes_of("a payload of the store");
  ASSERT_TRUE(store->put_now(partition(1), address_of(payload), Fragment{0, uint32_t(payload.size()), payload.size()},
                             payload, false));
  // The 22 stored bytes are far below the target of 700,000,000, which is 70 percent of the limit
  // passed here. The step therefore evicts nothing and returns no group to go on with.
  auto stepped = run(store->compact(1'000'000'000, std::nullopt, false, nullptr));
  ASSERT_TRUE(stepped) << outcome(stepped);
  EXPECT_EQ(*stepped, std::nullopt);
  EXPECT_EQ(metrics.compaction_target_size->value(), 700'000'000u);
  EXPECT_EQ(metrics.compaction_total_size->value(), payload.size());
  // A skipped step still counts as one successful compaction.
  EXPECT_EQ(metrics.operation_duration->data(compact_outcome(true))->count, before + 1);
  EXPECT_EQ(metrics.compaction_group_target_size->value(), sentinel);
  EXPECT_EQ(metrics.compaction_final_size->value(), sentinel);
}

TEST(StoreMetrics, AStepThatReachesItsGroupsRecordsPerGroupValues) {
  TempDir temp;
  ImmutableStoreSettings settings;
  // Makes the single step below wide enough to include groups 3 and 4, which the checks look at.
  settings.compaction_parallel_groups = 16;
  auto store = LocalImmutableStore::open(content_store_at(temp.path() / "immutable", settings)).value();
  const StoreMetrics& metrics = store->metrics();
  const uint64_t evicted_before = metrics.compaction_group_evicted_count->value(group_attributes(3)).value_or(0);
  auto payload = bytes_of("evicted by size");
  // The address is chosen rather than hashed from the payload, so that the record is known to land
  // in group 3.
  AddressWithId address = address_at(3, 0, 1);
  ASSERT_TRUE(store->put_now(partition(1), address, Fragment{0, uint32_t(payload.size()), payload.size()}, payload,
                             false));
  // A limit of one byte leaves each group a target of 0, so the 15-byte payload in group 3 has to
  // go.
  auto stepped = run(store->compact(1, std::nullopt, false, nullptr));
  ASSERT_TRUE(stepped) << outcome(stepped);
  EXPECT_EQ(*stepped, 16u);
  EXPECT_EQ(metrics.compaction_group_target_size->value(), 0u);
  // This counter adds up over the whole process, hence the comparison with its earlier value.
  EXPECT_EQ(metrics.compaction_group_evicted_count->value(group_attributes(3)), evicted_before + 1);
  EXPECT_EQ(metrics.compaction_group_evicted_size->value(group_attributes(3)), payload.size());
  // The value must be present and 0: the step also records groups in which it finds nothing to
  // evict.
  EXPECT_EQ(metrics.compaction_group_evicted_size->value(group_attributes(4)), 0u) << "a group without records";
  EXPECT_EQ(metrics.compaction_final_size->value(), 0u);
  EXPECT_TRUE(metrics.compaction_group_final_total_size->value(group_attributes(3)).has_value());
}

// The cases share one store and depend on their order. The second removes the address that the
// third no longer finds, and the shutdown comes last because the store is used by all cases before
// it.
TEST(StoreMetrics, EvictionRunsAndObliterationsThatDidSomethingRecordOneSuccessfulDuration) {
  TempDir temp;
  auto store = LocalImmutableStore::open(content_store_at(temp.path() / "immutable")).value();
  const StoreMetrics& metrics = store->metrics();
  auto payload = bytes_of("to be obliterated");
  const AddressWithId stored = address_of(payload);
  ASSERT_TRUE(store->put_now(partition(1), stored, Fragment{0, uint32_t(payload.size()), payload.size()}, payload,
                             false));
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* context;
    uint64_t successes;  // samples added with `success` = true; none is ever added with false
  };
  ObliterateCounts counts;
  const Case cases[] = {
      {"an eviction run with nothing to evict", [&] { ASSERT_TRUE(run(store->evict(1u << 30, nullptr))); }, "evict", 1},
      {"obliterating a stored address", [&] { ASSERT_TRUE(store->obliterate_now(partition(1), stored, counts)); },
       "obliterate", 1},
      {"obliterating it again", [&] { ASSERT_TRUE(store->obliterate_now(partition(1), stored, counts)); },
       "obliterate", 0},
      {"obliterating an address never stored",
       [&] { ASSERT_FALSE(store->obliterate_now(partition(1), address_at(9, 0, 9), counts)); }, "obliterate", 0},
      {"an eviction run after shutdown",
       [&] {
         // After shutdown, evict still returns success but adds no duration, neither a successful
         // nor a failed one.
         ASSERT_TRUE(run(store->shutdown()));
         ASSERT_TRUE(run(store->evict(1, nullptr)));
       },
       "evict", 0},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, since the cases before it have already added samples to the same
    // histogram.
    const uint64_t before_true = samples(metrics, c.context, true);
    const uint64_t before_false = samples(metrics, c.context, false);
    // An ASSERT that fails inside the lambda leaves only the lambda; the two comparisons below
    // still run and name the case.
    c.act();
    EXPECT_EQ(samples(metrics, c.context, true), before_true + c.successes) << c.name;
    EXPECT_EQ(samples(metrics, c.context, false), before_false) << c.name;
  }
}

TEST(EntryText, WritesTheTypeNameAndEveryFieldInOrder) {
  ImmutableStoreEntry entry;
  // Only the address bytes are set; the remaining fields keep their defaults, which the expected
  // text shows as zeros. The 32 bytes of 0xAB become 64 lowercase hex digits, followed by a dash
  // and the 32 digits of the id.
  entry.address.address.bytes.fill(0xAB);
  std::string address;
  for (int i = 0; i < 32; ++i) address += "ab";
  EXPECT_EQ(fmt::format("{}", entry),
            "ImmutableStoreEntry { address: " + address + "-" + std::string(32, '0') + ", partition: " +
                std::string(32, '0') +
                ", data: ImmutableData { flags: 0, size_payload: 0, size_content: 0, pack_offset: 0, pack_file: 0, "
                "last_access: 0 } }");
  // Each field has a different value, so two fields swapped in the text would be noticed. Flags
  // are written in decimal: 0x100000 appears as 1048576.
  ImmutableData data{.flags = 0x100000, .size_payload = 7, .size_content = 9, .pack_offset = 3, .pack_file = 2,
                     .last_access = 1700000000};
  EXPECT_EQ(fmt::format("{}", data),
            "ImmutableData { flags: 1048576, size_payload: 7, size_content: 9, pack_offset: 3, pack_file: 2, "
            "last_access: 1700000000 }");
}

}  // namespace
}  // namespace vesk::storage
