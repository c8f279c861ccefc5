// Debug text of a compression mode as the server configuration prints it: the tuple form with the
// mode's number, "CompressionMode(2)". Pure; safe on any thread.
#pragma once

#include <string>

#include "storage/compress/codec.h"

namespace vesk::storage {

void append_compression_mode_debug(std::string& out, CompressionMode mode);

}  // namespace vesk::storage
