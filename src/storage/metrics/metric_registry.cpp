/*
 * Keeps metrics in memory. A meter puts its own name before the instrument's and asks the one
 * registry, which makes the instrument on the first request and shares it with later callers.
 * Recording then goes straight to the instrument, under that instrument's own mutex, so the
 * registry's mutex is needed only to find, make or list instruments.
 */
#include "storage/metrics/metric_registry.h"

#include <algorithm>

namespace vesk::storage {

void U64Gauge::record(uint64_t value, const Attributes& attributes) {
  values_.update(attributes, [value](uint64_t& held) { held = value; });
}

void U64Counter::add(uint64_t amount, const Attributes& attributes) {
  values_.update(attributes, [amount](uint64_t& held) { held += amount; });
}

void F64Histogram::record(double value, const Attributes& attributes) {
  // Finds the first boundary not below `value`, which needs ascending boundaries. With 10, 30 and
  // 50, a value of 30 goes to bucket 1, 31 to bucket 2 and 60 to bucket 3, the last.
  auto bucket = static_cast<size_t>(std::lower_bound(boundaries_.begin(), boundaries_.end(), value) -
                                    boundaries_.begin());
  const size_t buckets = boundaries_.size() + 1;
  values_.update(attributes, [&](HistogramData& held) {
    // A new attribute set starts without buckets; its first value sizes them.
    if (held.bucket_counts.size() != buckets) held.bucket_counts.assign(buckets, 0);
    ++held.bucket_counts[bucket];
    ++held.count;
    held.sum += value;
  });
}

template <class Instrument, class Make>
std::shared_ptr<Instrument> MetricRegistry::get_or_make(
    std::map<std::string, std::shared_ptr<Instrument>>& instruments, const std::string& name, Make make) {
  std::lock_guard lock(mutex_);
  // Names are looked up per kind of instrument, so a gauge and a counter of the same name are
  // separate, and the name is listed twice.
  auto& held = instruments[name];
  if (!held) {
    held = make();
    names_.push_back(name);
  }
  return held;
}

std::shared_ptr<U64Gauge> MetricRegistry::u64_gauge(const std::string& name) {
  return get_or_make(gauges_, name, [&] { return std::make_shared<U64Gauge>(name); });
}

std::shared_ptr<U64Counter> MetricRegistry::u64_counter(const std::string& name) {
  return get_or_make(counters_, name, [&] { return std::make_shared<U64Counter>(name); });
}

std::shared_ptr<F64Histogram> MetricRegistry::f64_histogram(const std::string& name, const std::string& unit,
                                                            const std::vector<double>& boundaries) {
  return get_or_make(histograms_, name, [&] { return std::make_shared<F64Histogram>(name, unit, boundaries); });
}

std::vector<std::string> MetricRegistry::instrument_names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

MetricRegistry& metric_registry() {
  // Never deleted, so instruments can still be looked up while static destructors run.
  static auto* registry = new MetricRegistry();
  return *registry;
}

std::string Meter::full_name(std::string_view own_name) const {
  std::string name = name_;
  name += '.';
  name += own_name;
  return name;
}

std::shared_ptr<U64Gauge> Meter::u64_gauge(std::string_view own_name) const {
  return metric_registry().u64_gauge(full_name(own_name));
}

std::shared_ptr<U64Counter> Meter::u64_counter(std::string_view own_name) const {
  return metric_registry().u64_counter(full_name(own_name));
}

std::shared_ptr<F64Histogram> Meter::f64_histogram(std::string_view own_name, const std::string& unit,
                                                   const std::vector<double>& boundaries) const {
  return metric_registry().f64_histogram(full_name(own_name), unit, boundaries);
}

}  // namespace vesk::storage
