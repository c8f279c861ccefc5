#include "api/metadata/metadata_arguments.h"

namespace vesk::api {

std::vector<uint32_t> formats_of(const VeskMetadataFormatArray& formats) {
  if (formats.data == nullptr) return {};
  return std::vector<uint32_t>(formats.data, formats.data + formats.len);
}

bool reads_locally(const OperationCall& call) {
  const VeskCommonArgs& common = call.context.args().record();
  return common.local != 0 || common.offline != 0;
}

}  // namespace vesk::api
