#include "transport/quic/response_reader.h"

#include <asio/awaitable.hpp>

#include "base/log/log.h"
#include "transport/quic/response_assembler.h"

namespace vesk::transport::quic {
namespace {

constexpr std::string_view kResponseReaderTarget = "vesk_transport::quic::response_reader";

// The peer closing the connection with a code in this range sent a TLS alert: not retried.
bool is_tls_alert(const StreamFailure& failure) {
  return failure.connection_lost && failure.peer_transport_code && *failure.peer_transport_code >= 0x100 &&
         *failure.peer_transport_code <= 0x1FF;
}

asio::awaitable<CommandResult<void>> read_responses(std::shared_ptr<QuicRecvStream> recv,
                                                    std::shared_ptr<PendingTable> pending, uint64_t max_message_size,
                                                    std::shared_ptr<std::atomic<uint64_t>> last_recv_ms,
                                                    ClientClock clock, bool v4) {
  ResponseAssembler assembler(max_message_size, v4 ? kSessionHeaderBytes : kShortHeaderBytes,
                              [&pending](const CommandHeader& header, CommandOutcome value) {
                                auto slot = pending->take(header.command_id);
                                if (!slot) return false;
                                if (!slot->send(std::move(value))) {
                                  VESK_LOG_DEBUG(kResponseReaderTarget, "Failed to transfer QUIC command result back to reader");
                                }
                                return true;
                              });
  for (;;) {
    auto chunk = co_await recv->read_chunk(max_message_size);
    if (!chunk) {
      VESK_LOG_DEBUG(kResponseReaderTarget, "Error reading chunk: {}", chunk.error().description);
      co_return std::unexpected(is_tls_alert(chunk.error()) ? CommandError::Kind::CrytpoError
                                                            : CommandError::Kind::Read);
    }
    if (!*chunk) co_return CommandResult<void>{};
    last_recv_ms->store(clock.now_ms(), std::memory_order_relaxed);
    if (auto fed = assembler.feed((*chunk)->offset, std::move((*chunk)->bytes)); !fed) co_return fed;
  }
}

// Fails what is left pending when the reader's frame goes, however it ends: a reader that is
// aborted (or dropped with the runtime) never reaches its last step, and the commands waiting on
// its stream would otherwise wait for good.
struct PendingFailure {
  explicit PendingFailure(std::shared_ptr<PendingTable> table) : pending(std::move(table)) {}
  PendingFailure(const PendingFailure&) = delete;
  PendingFailure& operator=(const PendingFailure&) = delete;
  ~PendingFailure() { fail_pending(*pending, reason); }

  std::shared_ptr<PendingTable> pending;
  CommandError reason = CommandError::Kind::Read;
};

asio::awaitable<void> run_response_reader(std::shared_ptr<QuicRecvStream> recv, std::shared_ptr<PendingTable> pending,
                                          uint64_t max_message_size,
                                          std::shared_ptr<std::atomic<uint64_t>> last_recv_ms, ClientClock clock,
                                          bool v4) {
  PendingFailure on_exit{pending};
  auto reading = read_responses(std::move(recv), pending, max_message_size, std::move(last_recv_ms), clock, v4);
  auto ended = co_await std::move(reading);
  const bool crypto = !ended && ended.error().kind() == CommandError::Kind::CrytpoError;
  on_exit.reason = crypto ? CommandError::Kind::CrytpoError : CommandError::Kind::Terminated;
}

}  // namespace

std::optional<CommandError> PendingTable::insert(uint32_t command_id, CommandSlot slot) {
  Shard& shard = shard_of(command_id);
  std::lock_guard guard(shard.lock);
  if (shard.closed) return shard.closed;
  shard.slots.insert_or_assign(command_id, std::move(slot));
  return std::nullopt;
}

std::optional<CommandSlot> PendingTable::take(uint32_t command_id) {
  Shard& shard = shard_of(command_id);
  std::lock_guard guard(shard.lock);
  auto it = shard.slots.find(command_id);
  if (it == shard.slots.end()) return std::nullopt;
  CommandSlot slot = std::move(it->second);
  shard.slots.erase(it);
  return slot;
}

std::vector<CommandSlot> PendingTable::close(CommandError reason) {
  std::vector<CommandSlot> left;
  for (Shard& shard : shards_) {
    std::lock_guard guard(shard.lock);
    shard.closed = reason;
    for (auto& [id, slot] : shard.slots) left.push_back(std::move(slot));
    shard.slots.clear();
  }
  return left;
}

void fail_pending(PendingTable& pending, CommandError reason) {
  for (auto& slot : pending.close(reason)) slot.send(std::unexpected(reason));
}

size_t PendingTable::size() const {
  size_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard guard(shard.lock);
    total += shard.slots.size();
  }
  return total;
}

uint64_t ClientClock::now_ms() const {
  const auto elapsed = std::chrono::steady_clock::now() - created;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

ReaderHandle spawn_response_reader(std::shared_ptr<QuicRecvStream> recv,
                                   uint64_t max_message_size, std::shared_ptr<std::atomic<uint64_t>> last_recv_ms,
                                   ClientClock clock, bool v4) {
  auto pending = std::make_shared<PendingTable>();
  auto task = base::spawn_with_context(
      base::TaskContext(),
      run_response_reader(std::move(recv), pending, max_message_size, std::move(last_recv_ms), clock, v4));
  return ReaderHandle{std::make_shared<base::JoinHandle<void>>(std::move(task)), std::move(pending),
                      std::make_shared<std::atomic<uint32_t>>(1)};
}

}  // namespace vesk::transport::quic
