// The response reader of one storage stream: a task that reads the stream to its end, cuts it into
// responses and hands each to the command waiting for it under its command id. When it ends, also
// when it is aborted, every command still pending on its stream is failed, and the stream refuses
// new commands with the same error, so that no waiter is left behind. The pending table is shared
// with the senders and safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/runtime/oneshot.h"
#include "base/runtime/spawn.h"
#include "storage/fragment/shared_bytes.h"
#include "transport/quic/command_error.h"
#include "transport/quic/quic_connection.h"

namespace vesk::transport::quic {

using CommandOutcome = CommandResult<storage::SharedBytes>;
using CommandSlot = base::OneshotSender<CommandOutcome>;

// Command id -> the one-shot result slot of the waiting command, in shards with a lock each.
class PendingTable {
 public:
  // Stores the slot (a slot stored under the same id is dropped). Once the stream's reader has ended
  // the slot is refused and the reason the reader ended is returned instead.
  std::optional<CommandError> insert(uint32_t command_id, CommandSlot slot);
  std::optional<CommandSlot> take(uint32_t command_id);
  // Refuses later inserts with `reason` and gives every slot left.
  std::vector<CommandSlot> close(CommandError reason);
  size_t size() const;

 private:
  static constexpr size_t kShards = 8;
  struct Shard {
    mutable std::mutex lock;
    std::unordered_map<uint32_t, CommandSlot> slots;
    std::optional<CommandError> closed;
  };
  Shard& shard_of(uint32_t command_id) { return shards_[command_id % kShards]; }
  std::array<Shard, kShards> shards_;
};

// Closes the table with `reason` and fails every command still pending in it with that reason.
void fail_pending(PendingTable& pending, CommandError reason);

// The milliseconds clock shared by a client and its readers: time since the client's creation.
struct ClientClock {
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  uint64_t now_ms() const;
};

struct ReaderHandle {
  std::shared_ptr<base::JoinHandle<void>> task;
  std::shared_ptr<PendingTable> pending;
  std::shared_ptr<std::atomic<uint32_t>> next_command_id;
};

// Starts the reader of one stream; the task stores the time of every chunk in `last_recv_ms`.
ReaderHandle spawn_response_reader(std::shared_ptr<QuicRecvStream> recv,
                                   uint64_t max_message_size, std::shared_ptr<std::atomic<uint64_t>> last_recv_ms,
                                   ClientClock clock, bool v4);

}  // namespace vesk::transport::quic
