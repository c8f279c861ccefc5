// The metadata operations' arguments as the engine takes them: the formats as owned values, and the
// call's switches that keep reads away from the server. Pure.
#pragma once

#include <cstdint>
#include <vector>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

std::vector<uint32_t> formats_of(const VeskMetadataFormatArray& formats);

// True when the call asked for local-only lookups or for no server at all.
bool reads_locally(const OperationCall& call);

}  // namespace vesk::api
