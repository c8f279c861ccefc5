#include "revision/util/lower_case.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <limits>

#include "base/utf8.h"

namespace vesk::revision {
namespace {

// The root-locale case map is immutable after creation; ucasemap_utf8ToLower only reads it.
// Null only when ICU cannot open its data, in which case no text can be lower-cased.
const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* created = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    return U_FAILURE(status) ? nullptr : created;
  }();
  return map;
}

void append_ascii_lower(std::string& out, std::string_view text) {
  size_t start = out.size();
  out.append(text);
  const auto appended = out.begin() + static_cast<std::ptrdiff_t>(start);
  std::transform(appended, out.end(), appended, ascii_lower);
}

// False when ICU cannot map the text; `out` is then left as it was.
bool append_unicode_lower(std::string& out, std::string_view text) {
  const UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 3)) {
    return false;
  }
  size_t start = out.size();
  // Lower-casing grows UTF-8 text by at most a factor of three (U+0130 is the extreme case).
  size_t capacity = text.size() * 3;
  out.resize(start + capacity);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucasemap_utf8ToLower(map, out.data() + start,
                                        static_cast<int32_t>(capacity), text.data(),
                                        static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(start + static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    length = ucasemap_utf8ToLower(map, out.data() + start, length, text.data(),
                                  static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) {
    out.resize(start);
    return false;
  }
  out.resize(start + static_cast<size_t>(length));
  return true;
}

}  // namespace

void append_lower_case(std::string& out, std::string_view text) {
  if (base::is_ascii(text) || !append_unicode_lower(out, text)) append_ascii_lower(out, text);
}

std::string to_lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower_case(out, text);
  return out;
}

}  // namespace vesk::revision
