// A small in-process metrics registry: u64 gauges and counters and f64 histograms with explicit
// bucket boundaries, created once per name and shared, each keeping one value per attribute set.
// Nothing is exported; readers (diagnostics, tests) look the values up. Everything is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::storage {

using AttributeValue = std::variant<std::string, bool>;

struct Attribute {
  std::string key;
  AttributeValue value;
  friend auto operator<=>(const Attribute&, const Attribute&) = default;
};

// Key-value pairs in the order they were added.
using Attributes = std::vector<Attribute>;

// The values of one instrument, one per attribute set.
template <class Value>
class InstrumentValues {
 public:
  template <class Change>
  void update(const Attributes& attributes, Change change) {
    std::lock_guard lock(mutex_);
    change(values_[attributes]);
  }
  std::optional<Value> find(const Attributes& attributes) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(attributes);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Attributes, Value> values_;
};

// Holds the last value recorded.
class U64Gauge {
 public:
  explicit U64Gauge(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  void record(uint64_t value, const Attributes& attributes = {});
  std::optional<uint64_t> value(const Attributes& attributes = {}) const { return values_.find(attributes); }

 private:
  std::string name_;
  InstrumentValues<uint64_t> values_;
};

// Adds up what is added (wrapping past 2^64 - 1).
class U64Counter {
 public:
  explicit U64Counter(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  void add(uint64_t amount, const Attributes& attributes = {});
  std::optional<uint64_t> value(const Attributes& attributes = {}) const { return values_.find(attributes); }

 private:
  std::string name_;
  InstrumentValues<uint64_t> values_;
};

struct HistogramData {
  // One count per bucket: bucket i holds values above boundary i - 1 and at most boundary i; the last
  // bucket holds values above the last boundary.
  std::vector<uint64_t> bucket_counts;
  uint64_t count = 0;
  double sum = 0;
};

class F64Histogram {
 public:
  F64Histogram(std::string name, std::string unit, std::vector<double> boundaries)
      : name_(std::move(name)), unit_(std::move(unit)), boundaries_(std::move(boundaries)) {}
  const std::string& name() const { return name_; }
  const std::string& unit() const { return unit_; }
  const std::vector<double>& boundaries() const { return boundaries_; }
  void record(double value, const Attributes& attributes = {});
  std::optional<HistogramData> data(const Attributes& attributes = {}) const { return values_.find(attributes); }

 private:
  std::string name_;
  std::string unit_;
  std::vector<double> boundaries_;
  InstrumentValues<HistogramData> values_;
};

// Instruments by full name. Asking again for a name gives the instrument made first (a histogram
// keeps its first unit and boundaries).
class MetricRegistry {
 public:
  std::shared_ptr<U64Gauge> u64_gauge(const std::string& name);
  std::shared_ptr<U64Counter> u64_counter(const std::string& name);
  std::shared_ptr<F64Histogram> f64_histogram(const std::string& name, const std::string& unit,
                                              const std::vector<double>& boundaries);
  // Every instrument's name, in the order they were made.
  std::vector<std::string> instrument_names() const;

 private:
  template <class Instrument, class Make>
  std::shared_ptr<Instrument> get_or_make(std::map<std::string, std::shared_ptr<Instrument>>& instruments,
                                          const std::string& name, Make make);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<U64Gauge>> gauges_;
  std::map<std::string, std::shared_ptr<U64Counter>> counters_;
  std::map<std::string, std::shared_ptr<F64Histogram>> histograms_;
  std::vector<std::string> names_;
};

// The process-wide registry (the meter provider).
MetricRegistry& metric_registry();

// Instruments of one meter of the process-wide registry, each named with the meter's name, a dot and
// its own name.
class Meter {
 public:
  explicit Meter(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  std::string full_name(std::string_view own_name) const;
  std::shared_ptr<U64Gauge> u64_gauge(std::string_view own_name) const;
  std::shared_ptr<U64Counter> u64_counter(std::string_view own_name) const;
  std::shared_ptr<F64Histogram> f64_histogram(std::string_view own_name, const std::string& unit,
                                              const std::vector<double>& boundaries) const;

 private:
  std::string name_;
};

}  // namespace vesk::storage
