// Keeps the gRPC library's shared queue of callback completions alive for the life of the process.
// On this platform the library runs callback calls on one shared queue, counted by the channels that
// made such calls; when the count falls to zero on one of the queue's own threads (the last handle
// of a channel dropped by a call's completion) the library frees the queue twice. One channel that
// is never released keeps the count above zero. Safe from any thread; idempotent. It reads files the
// first time (the library's set-up): call it on the blocking pool.
#pragma once

namespace vesk::transport::grpc {

void keep_callback_queue_alive();

}  // namespace vesk::transport::grpc
