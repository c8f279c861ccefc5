// A loopback gRPC server of the notification stream for the client tests: it listens on a free local
// port, keeps the request and headers of every Subscribe call, may refuse the next calls with a
// script of statuses, and otherwise accepts the stream at once and writes the events the test queues
// until the test closes the stream or the client cancels it. One server per test.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vesk/notification/notification.grpc.pb.h"

namespace vesk::notification::testing {

struct SubscribeCall {
  std::string repository;
  std::multimap<std::string, std::string> headers;
};

class LoopbackNotification final : public NotificationService::Service {
 public:
  LoopbackNotification() {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~LoopbackNotification() override {
    close(::grpc::Status::OK);
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  }

  std::string url() const { return "vesk://127.0.0.1:" + std::to_string(port_); }

  void script(std::deque<::grpc::Status> statuses) {
    std::lock_guard guard(lock_);
    script_ = std::move(statuses);
  }
  void push(Event event) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Ends the open streams with `status` once their queued events are written.
  void close(::grpc::Status status) {
    std::lock_guard guard(lock_);
    close_ = std::move(status);
    changed_.notify_all();
  }
  std::vector<SubscribeCall> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // Waits until a client has cancelled an accepted stream.
  bool wait_cancelled(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return cancelled_; });
  }

  ::grpc::Status Subscribe(::grpc::ServerContext* context, const SubscribeRequest* request,
                           ::grpc::ServerWriter<Event>* writer) override {
    {
      std::lock_guard guard(lock_);
      SubscribeCall call{request->repository(), {}};
      for (const auto& [key, value] : context->client_metadata()) {
        call.headers.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
      }
      calls_.push_back(std::move(call));
      if (!script_.empty()) {
        auto status = script_.front();
        script_.pop_front();
        return status;
      }
    }
    writer->SendInitialMetadata();
    std::unique_lock guard(lock_);
    for (;;) {
      while (!events_.empty()) {
        Event event = std::move(events_.front());
        events_.pop_front();
        guard.unlock();
        writer->Write(event);
        guard.lock();
      }
      if (close_) return *close_;
      if (context->IsCancelled()) {
        cancelled_ = true;
        changed_.notify_all();
        return ::grpc::Status::CANCELLED;
      }
      changed_.wait_for(guard, std::chrono::milliseconds(5));
    }
  }

 private:
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<::grpc::Status> script_;
  std::deque<Event> events_;
  std::optional<::grpc::Status> close_;
  std::vector<SubscribeCall> calls_;
  bool cancelled_ = false;
};

}  // namespace vesk::notification::testing
