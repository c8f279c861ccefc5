#include "api/frame/call_shapes.h"

namespace vesk::api {

const OperationInfo& call_info(const OperationInfo& info, const VeskAuthUserInfoArgs& args) {
  if (args.user_ids.data != nullptr && args.user_ids.len != 0) return info;
  // One table line names this record, so the first call's line is every call's.
  static const OperationInfo own_frame{info.export_name, info.record_name, "", OperationShape::UserInfo};
  return own_frame;
}

}  // namespace vesk::api
