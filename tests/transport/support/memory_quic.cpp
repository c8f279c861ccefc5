#include "transport/support/memory_quic.h"

#include <algorithm>

#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "transport/quic/response_assembler.h"

namespace vesk::transport::quic::testing {

void Pipe::push(std::vector<uint8_t> bytes) {
  {
    std::lock_guard guard(lock_);
    if (failure_ || finished_) return;
    chunks_.push_back(std::move(bytes));
  }
  ready_.notify_one();
}

void Pipe::finish() {
  {
    std::lock_guard guard(lock_);
    finished_ = true;
  }
  ready_.notify_one();
}

void Pipe::fail(StreamFailure failure) {
  {
    std::lock_guard guard(lock_);
    if (!failure_) failure_ = std::move(failure);
  }
  ready_.notify_one();
}

std::optional<StreamFailure> Pipe::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

asio::awaitable<std::expected<std::optional<StreamChunk>, StreamFailure>> Pipe::pop(size_t max_bytes) {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (failure_) co_return std::unexpected(*failure_);
      if (!chunks_.empty()) {
        auto& front = chunks_.front();
        const size_t take = std::min(max_bytes, front.size());
        StreamChunk chunk{storage::SharedBytes::copy_of(std::span<const uint8_t>(front.data(), take)), offset_};
        offset_ += take;
        if (take == front.size()) {
          chunks_.pop_front();
        } else {
          front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
        }
        co_return std::optional<StreamChunk>(std::move(chunk));
      }
      if (finished_) co_return std::optional<StreamChunk>();
    }
    co_await ready_.notified();
  }
}

namespace {

class PipeSend final : public QuicSendStream {
 public:
  explicit PipeSend(std::shared_ptr<MemoryConnection::StreamPipes> pipes) : pipes_(std::move(pipes)) {}
  // A send side dropped by the client ends the stream for the server, as a reset of a real stream
  // does, so that the task serving it ends instead of waiting for good.
  ~PipeSend() override { pipes_->to_server->finish(); }
  asio::awaitable<std::expected<void, StreamFailure>> write_all(std::span<const storage::SharedBytes> parts) override {
    if (auto failure = pipes_->to_server->failure()) co_return std::unexpected(*failure);
    if (pipes_->stopped) co_return std::unexpected(StreamFailure{false, std::nullopt, "stream stopped by peer"});
    for (const auto& part : parts) {
      if (!part.empty()) pipes_->to_server->push({part.data(), part.data() + part.size()});
    }
    co_return std::expected<void, StreamFailure>{};
  }

 private:
  std::shared_ptr<MemoryConnection::StreamPipes> pipes_;
};

class PipeRecv final : public QuicRecvStream {
 public:
  explicit PipeRecv(std::shared_ptr<MemoryConnection::StreamPipes> pipes) : pipes_(std::move(pipes)) {}
  asio::awaitable<std::expected<std::optional<StreamChunk>, StreamFailure>> read_chunk(size_t max_bytes) override {
    auto popping = pipes_->to_client->pop(max_bytes);
    co_return co_await std::move(popping);
  }

 private:
  std::shared_ptr<MemoryConnection::StreamPipes> pipes_;
};

void write_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// g++ 12 reports the move of the vector's first bytes into its grown storage, when the insert below
// reallocates, as a copy past their end (a false -Warray-bounds report of its inliner, on code that is right,
// which comes back as -Wstringop-overread once the first is off).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::vector<uint8_t> encode_reply(uint8_t cmd, uint32_t command_id, uint32_t session_id, const Reply& reply) {
  std::vector<uint8_t> out(kSessionHeaderBytes);
  const uint32_t size = reply.status ? *reply.status : static_cast<uint32_t>(reply.payload ? reply.payload->size() : 0);
  write_u32(out, 0, uint32_t{cmd} | (size & kSizeOrStatusMask) << 8 | (reply.status ? 0x80000000u : 0));
  write_u32(out, 4, command_id);
  write_u32(out, 8, session_id);
  if (!reply.status && reply.payload) out.insert(out.end(), reply.payload->begin(), reply.payload->end());
  return out;
}
#pragma GCC diagnostic pop

asio::awaitable<std::expected<BidiStream, std::string>> MemoryConnection::open_bidi_stream() {
  std::shared_ptr<StreamPipes> pipes;
  uint32_t index = 0;
  auto server = server_.lock();
  if (!server) co_return std::unexpected("server gone");
  {
    std::lock_guard guard(lock_);
    if (close_reason_) co_return std::unexpected("connection closed");
    if (streams_.size() >= server->stream_limit()) co_return std::unexpected("stream limit reached");
    pipes = std::make_shared<StreamPipes>();
    index = static_cast<uint32_t>(streams_.size());
    streams_.push_back(pipes);
  }
  server->serve(shared_from_this(), index, pipes);
  co_return BidiStream{std::make_shared<PipeSend>(pipes), std::make_shared<PipeRecv>(pipes)};
}

void MemoryConnection::close(uint64_t application_code, std::string_view reason) {
  std::vector<std::shared_ptr<StreamPipes>> streams;
  {
    std::lock_guard guard(lock_);
    if (!close_reason_) close_reason_ = "LocallyClosed(" + std::string(reason) + ")";
    streams = streams_;
  }
  for (auto& pipes : streams) {
    pipes->to_server->fail({true, std::nullopt, "connection closed locally"});
    pipes->to_client->fail({true, std::nullopt, "connection closed locally"});
  }
}

void MemoryConnection::lose(std::optional<uint64_t> peer_code) {
  std::vector<std::shared_ptr<StreamPipes>> streams;
  {
    std::lock_guard guard(lock_);
    if (!close_reason_) close_reason_ = "ConnectionLost";
    streams = streams_;
  }
  for (auto& pipes : streams) {
    pipes->to_server->fail({true, peer_code, "connection lost"});
    pipes->to_client->fail({true, peer_code, "connection lost"});
  }
}

std::optional<std::string> MemoryConnection::close_reason() const {
  std::lock_guard guard(lock_);
  return close_reason_;
}

void MemoryConnection::answer(uint32_t stream, uint32_t command_id, Reply reply) {
  send_raw(stream, encode_reply(1, command_id, 0, reply));
}

void MemoryConnection::send_raw(uint32_t stream, std::vector<uint8_t> bytes) {
  std::lock_guard guard(lock_);
  streams_.at(stream)->to_client->push(std::move(bytes));
}

void MemoryConnection::finish(uint32_t stream) {
  std::lock_guard guard(lock_);
  streams_.at(stream)->to_client->finish();
}

void MemoryConnection::stop_sending(uint32_t stream) {
  std::lock_guard guard(lock_);
  streams_.at(stream)->stopped = true;
}

size_t MemoryConnection::streams() const {
  std::lock_guard guard(lock_);
  return streams_.size();
}

bool MemoryConnection::closed() const { return close_reason().has_value(); }

QuicConnector MemoryServer::connector() {
  auto self = shared_from_this();
  return [self](const QuicConnectOptions&) -> asio::awaitable<storage::TransportResult<SharedQuicConnection>> {
    self->attempts_ += 1;
    if (self->refusals_ > 0) {
      if (self->refusals_ != SIZE_MAX) self->refusals_ -= 1;
      co_return std::unexpected(error_set::internal_from_text<storage::TransportError>("connect: refused"));
    }
    co_return SharedQuicConnection(self->connect());
  };
}

std::shared_ptr<MemoryConnection> MemoryServer::connect() {
  auto connection = std::make_shared<MemoryConnection>(shared_from_this(), next_id_++);
  std::lock_guard guard(lock_);
  latest_ = connection;
  return connection;
}

std::shared_ptr<MemoryConnection> MemoryServer::latest() const {
  std::lock_guard guard(lock_);
  return latest_;
}

std::vector<Request> MemoryServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void MemoryServer::set_handler(Handler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

Reply MemoryServer::handle(const Request& request) {
  Handler handler;
  {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    handler = handler_;
  }
  return handler ? handler(request) : Reply::none();
}

namespace {

asio::awaitable<void> serve_stream(std::shared_ptr<MemoryServer> server, uint64_t connection_id, uint32_t index,
                                   std::shared_ptr<MemoryConnection::StreamPipes> pipes) {
  ResponseAssembler requests(kMaxMessageSize + 1, kSessionHeaderBytes,
                             [&](const CommandHeader& header, CommandResult<storage::SharedBytes> payload) {
                               Request request{header, {}, index, connection_id};
                               if (payload) request.payload.assign(payload->data(), payload->data() + payload->size());
                               Reply reply = server->handle(request);
                               if (reply.payload || reply.status) {
                                 pipes->to_client->push(
                                     encode_reply(header.cmd, header.command_id, header.session_id, reply));
                               }
                               return true;
                             });
  for (;;) {
    auto reading = pipes->to_server->pop(1 << 20);
    auto chunk = co_await std::move(reading);
    if (!chunk || !*chunk) co_return;
    if (!requests.feed((*chunk)->offset, std::move((*chunk)->bytes))) co_return;
  }
}

}  // namespace

void MemoryServer::serve(std::shared_ptr<MemoryConnection> connection, uint32_t index,
                         std::shared_ptr<MemoryConnection::StreamPipes> pipes) {
  base::spawn_detached(serve_stream(shared_from_this(), connection->stable_id(), index, std::move(pipes)));
}

}  // namespace vesk::transport::quic::testing
