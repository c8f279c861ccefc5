// A small TOML emitter for files whose key order is fixed: each table writes its values in the
// order they were added, then its nested tables and arrays of tables in that order, so the text
// reads back as the same record. One writer per document; not thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "revision/config/config_toml_error.h"

namespace vesk::revision {

class TomlTableWriter {
 public:
  TomlTableWriter();
  TomlTableWriter(const TomlTableWriter&) = delete;
  TomlTableWriter& operator=(const TomlTableWriter&) = delete;
  ~TomlTableWriter();

  void string(std::string_view key, std::string_view value);
  void boolean(std::string_view key, bool value);
  void integer(std::string_view key, uint64_t value);
  // The nested table `key`, written under its own header even when it stays empty.
  TomlTableWriter& table(std::string_view key);
  // Declares the array of tables `key` (written as an empty array while it has no element) and
  // returns nothing; `append_table` adds its elements in order.
  void table_array(std::string_view key);
  TomlTableWriter& append_table(std::string_view key);

  // The document text with this table as its root. Fails only for a key or text that is not
  // valid UTF-8, which TOML cannot hold.
  std::expected<std::string, ConfigTomlError> render() const;

 private:
  struct Entry;
  Entry& entry(std::string_view key);
  bool render_into(std::string& out, const std::string& path) const;

  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace vesk::revision
