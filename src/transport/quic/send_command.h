// The one path by which a storage command reaches the server: choose a stream, number the command,
// register it as pending, write header and payload in one gathered write, and wait for the stream's
// reader to hand over the response. It never retries or reconnects; its callers decide. Safe from
// any number of tasks at once.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/fragment/shared_bytes.h"
#include "transport/quic/quic_client.h"

namespace vesk::transport::quic {

// `parts[0]` is a placeholder that becomes the encoded header; the other parts are the payload.
asio::awaitable<CommandOutcome> send_command(SharedQuicClient client, std::vector<storage::SharedBytes> parts,
                                             uint8_t cmd, uint32_t session_id, bool v4);

}  // namespace vesk::transport::quic
