#include "revision/config/toml_writer.h"

#include "base/toml_string.h"
#include "base/utf8.h"

namespace vesk::revision {

struct TomlTableWriter::Entry {
  enum class Kind { Text, Literal, Table, TableArray };
  Kind kind = Kind::Literal;
  std::string key;
  std::string value;  // Text: the raw text; Literal: the TOML form
  std::vector<std::unique_ptr<TomlTableWriter>> tables;
};

namespace {

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!bare) return false;
  }
  return true;
}

bool append_basic_string(std::string& out, std::string_view text) {
  if (!base::is_valid_utf8(text)) return false;
  base::append_toml_basic_string(out, text);
  return true;
}

bool append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
    return true;
  }
  return append_basic_string(out, key);
}

}  // namespace

TomlTableWriter::TomlTableWriter() = default;
TomlTableWriter::~TomlTableWriter() = default;

TomlTableWriter::Entry& TomlTableWriter::entry(std::string_view key) {
  auto& added = entries_.emplace_back(std::make_unique<Entry>());
  added->key = key;
  return *added;
}

void TomlTableWriter::string(std::string_view key, std::string_view value) {
  Entry& added = entry(key);
  added.kind = Entry::Kind::Text;
  added.value = value;
}

void TomlTableWriter::boolean(std::string_view key, bool value) {
  entry(key).value = value ? "true" : "false";
}

void TomlTableWriter::integer(std::string_view key, uint64_t value) {
  entry(key).value = std::to_string(value);
}

TomlTableWriter& TomlTableWriter::table(std::string_view key) {
  Entry& added = entry(key);
  added.kind = Entry::Kind::Table;
  return *added.tables.emplace_back(std::make_unique<TomlTableWriter>());
}

void TomlTableWriter::table_array(std::string_view key) { entry(key).kind = Entry::Kind::TableArray; }

TomlTableWriter& TomlTableWriter::append_table(std::string_view key) {
  for (auto& existing : entries_) {
    if (existing->kind == Entry::Kind::TableArray && existing->key == key) {
      return *existing->tables.emplace_back(std::make_unique<TomlTableWriter>());
    }
  }
  table_array(key);
  return append_table(key);
}

bool TomlTableWriter::render_into(std::string& out, const std::string& path) const {
  for (const auto& item : entries_) {
    const bool value_line = item->kind == Entry::Kind::Text || item->kind == Entry::Kind::Literal ||
                            (item->kind == Entry::Kind::TableArray && item->tables.empty());
    if (!value_line) continue;
    if (!append_key(out, item->key)) return false;
    out += " = ";
    if (item->kind == Entry::Kind::Text) {
      if (!append_basic_string(out, item->value)) return false;
    } else if (item->kind == Entry::Kind::TableArray) {
      out += "[]";
    } else {
      out += item->value;
    }
    out += '\n';
  }
  for (const auto& item : entries_) {
    if (item->kind != Entry::Kind::Table && item->kind != Entry::Kind::TableArray) continue;
    std::string child_path = path;
    if (!child_path.empty()) child_path += '.';
    if (!append_key(child_path, item->key)) return false;
    const bool array = item->kind == Entry::Kind::TableArray;
    for (const auto& child : item->tables) {
      if (!out.empty()) out += '\n';
      out += array ? "[[" : "[";
      out += child_path;
      out += array ? "]]\n" : "]\n";
      if (!child->render_into(out, child_path)) return false;
    }
  }
  return true;
}

std::expected<std::string, ConfigTomlError> TomlTableWriter::render() const {
  std::string out;
  if (!render_into(out, {})) {
    return std::unexpected(ConfigTomlError("a key or text is not valid UTF-8, which TOML cannot hold"));
  }
  return out;
}

}  // namespace vesk::revision
