#include "api/debug/c_values.h"

#include <cstdio>

#include "base/utf8.h"

namespace vesk::api {
namespace {

constexpr VeskCString kAbsent{nullptr, 0};

}  // namespace

namespace detail {

void array_panic(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace detail

std::optional<CallbackBox> box_event_callback(void* context, VeskCallback callback) {
  if (callback == nullptr) return std::nullopt;
  return CallbackBox{callback, context};
}

VeskCString to_c_string(std::string_view bytes) {
  auto* buffer = static_cast<char*>(base::tracked_alloc(bytes.size() + 1, 1));
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
  return VeskCString{buffer, bytes.size()};
}

std::optional<std::string> c_string_into_string(VeskCString& string) {
  std::optional<std::string> text;
  if (string.len != 0) text.emplace(string.ptr, string.len);
  release(string);
  return text;
}

void release(VeskCString& string) {
  if (string.ptr != nullptr) base::tracked_dealloc(const_cast<char*>(string.ptr), string.len + 1, 1);
  string = kAbsent;
}

VeskTraceEntry trace_frame_to_c_entry(const error_set::TraceFrame& frame) {
  VeskTraceEntry entry{};
  entry.file = to_c_string(frame.file);
  entry.line = frame.line;
  entry.column = frame.column;
  entry.message = frame.context ? to_c_string(*frame.context) : kAbsent;
  return entry;
}

void release(VeskTraceEntry& entry) {
  release(entry.file);
  release(entry.message);
}

void release(VeskCallResult& result) {
  release(result.message);
  release_array(result.trace);
}

std::optional<VeskMetadataEntry> metadata_entry_to_c(std::string_view key, std::span<const uint8_t> value,
                                                     uint8_t stored_type) {
  VeskMetadataEntry entry{};
  auto fixed = [&](VeskMetadataValueKind kind, size_t size, void* target) {
    if (value.size() != size) return false;
    entry.kind = kind;
    std::memcpy(target, value.data(), size);
    return true;
  };
  bool converted = false;
  switch (stored_type) {
    case 1: converted = fixed(VESK_METADATA_VALUE_ADDRESS_WITH_ID, 48, &entry.value.address_with_id); break;
    case 2:
      converted = fixed(VESK_METADATA_VALUE_FLAG, 1, &entry.value.flag);
      entry.value.flag = entry.value.flag != 0 ? 1 : 0;
      break;
    case 3: converted = fixed(VESK_METADATA_VALUE_ID, 16, &entry.value.id); break;
    case 4: converted = fixed(VESK_METADATA_VALUE_ADDRESS, 32, &entry.value.address); break;
    case 5: {
      uint8_t little_endian[8];
      converted = fixed(VESK_METADATA_VALUE_NUMBER, 8, little_endian);
      uint64_t number = 0;
      for (int i = 7; converted && i >= 0; --i) number = (number << 8) | little_endian[i];
      entry.value.number = number;
      break;
    }
    case 6: {
      const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
      entry.kind = VESK_METADATA_VALUE_TEXT;
      entry.value.text = base::is_valid_utf8(text) ? to_c_string(text) : kAbsent;
      converted = true;
      break;
    }
    default: break;
  }
  if (!converted) return std::nullopt;
  entry.key = to_c_string(key);
  return entry;
}

void release(VeskMetadataEntry& entry) {
  release(entry.key);
  if (entry.kind == VESK_METADATA_VALUE_TEXT) release(entry.value.text);
}

}  // namespace vesk::api
