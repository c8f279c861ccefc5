#include "error_set/convert.h"

namespace vesk::error_set {

ErrorTypeId BoxedError::type_id() const {
  if (const KindValue* kind = kind_value()) return kind_type_id(kind->kind());
  return std::get<SharedError>(content_)->type_id();
}

void BoxedError::write_display(std::string& out) const {
  if (const KindValue* kind = kind_value()) {
    kind->write_display(out);
  } else {
    std::get<SharedError>(content_)->write_display(out);
  }
}

void BoxedError::write_debug(std::string& out) const {
  if (const KindValue* kind = kind_value()) {
    kind->write_debug(out);
  } else {
    std::get<SharedError>(content_)->write_debug(out);
  }
}

SharedError BoxedError::into_source() && {
  KindValue* kind = kind_value();
  if (!kind) return std::move(std::get<SharedError>(content_));
  if (kind->kind() == ErrorKind::Internal) return std::move(*kind).take_source();
  return make_shared_error<KindError>(std::move(*kind));
}

}  // namespace vesk::error_set
