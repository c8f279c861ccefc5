// A loopback gRPC server of the storage service for the storage client tests. It listens on a free
// local port, keeps the request headers and the requests of every call, answers unary calls with
// the responses and scripted statuses a test sets, and answers each stream request through a
// function the test may replace (a status ends the stream). Stream answers can be held back until
// a number of requests has been read, or while a gate is closed. One server per test.
#pragma once

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "vesk/storage/v1/storage.grpc.pb.h"

namespace vesk::transport::grpc::testing {

namespace wire = vesk::storage::v1;
using Headers = std::multimap<std::string, std::string>;

template <class Response>
using StreamAnswer = std::variant<Response, ::grpc::Status>;

// A valid answer to a fetch: the asked address, an unfragmented uncompressed header and `size`
// payload bytes, each the first byte of the hash.
inline wire::GetResponse stored_fragment(const wire::GetRequest& request, uint32_t size = 8) {
  wire::GetResponse response;
  response.mutable_address()->set_hash(request.hash());
  response.mutable_address()->set_context(request.context());
  response.mutable_fragment()->set_flags(0);
  response.mutable_fragment()->set_size_payload(size);
  response.mutable_fragment()->set_size_content(size);
  response.set_payload(std::string(size, request.hash().empty() ? '\0' : request.hash()[0]));
  return response;
}

// A status whose details name the request's address (hash, then context).
inline ::grpc::Status status_naming(::grpc::StatusCode code, const std::string& message, const std::string& hash,
                                    const std::string& context) {
  return ::grpc::Status(code, message, hash + context);
}

class LoopbackStorage final : public wire::StorageService::Service {
 public:
  LoopbackStorage() {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~LoopbackStorage() override { stop(); }

  void stop() {
    open_gate();
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    server_.reset();
  }
  std::string url() const { return "grpc://127.0.0.1:" + std::to_string(port_); }

  // Stream answers; the defaults serve every request.
  std::function<StreamAnswer<wire::GetResponse>(const wire::GetRequest&)> get_answer = [](const wire::GetRequest& r) {
    return StreamAnswer<wire::GetResponse>(stored_fragment(r));
  };
  std::function<StreamAnswer<wire::GetResponse>(const wire::GetRequest&)> metadata_answer =
      [](const wire::GetRequest& r) { return StreamAnswer<wire::GetResponse>(stored_fragment(r)); };
  std::function<StreamAnswer<wire::PutResponse>(const wire::PutRequest&)> put_answer = [](const wire::PutRequest& r) {
    wire::PutResponse response;
    *response.mutable_address() = r.address();
    return StreamAnswer<wire::PutResponse>(response);
  };
  std::function<StreamAnswer<wire::CopyResponse>(const wire::CopyRequest&)> copy_answer =
      [](const wire::CopyRequest& r) {
        wire::CopyResponse response;
        *response.mutable_source_address() = r.source_address();
        return StreamAnswer<wire::CopyResponse>(response);
      };
  // Without headers first, a stream that fails before answering anything ends as a status alone.
  bool send_headers_first = true;

  // Unary answers.
  wire::MutableLoadResponse load_response;
  wire::MutableCompareAndSwapResponse cas_response;
  wire::QueryResponse query_response;
  wire::VerifyResponse verify_response;

  // The next unary calls end with these statuses, in order; later ones are answered.
  void script(std::deque<::grpc::Status> statuses) {
    std::lock_guard guard(lock_);
    script_ = std::move(statuses);
  }
  // Stream answers wait until this many requests of the stream have been read (then all are answered).
  void hold_answers_until(size_t count) {
    std::lock_guard guard(lock_);
    batch_ = count;
  }
  void close_gate() {
    std::lock_guard guard(lock_);
    gate_open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard guard(lock_);
      gate_open_ = true;
    }
    gate_changed_.notify_all();
  }

  // Requests read so far by method name ("Get", "MutableLoad", ...).
  int calls(const std::string& method) {
    std::lock_guard guard(lock_);
    return calls_[method];
  }
  Headers last_headers() {
    std::lock_guard guard(lock_);
    return headers_;
  }
  std::vector<wire::GetRequest> get_requests() {
    std::lock_guard guard(lock_);
    return get_requests_;
  }
  std::vector<wire::PutRequest> put_requests() {
    std::lock_guard guard(lock_);
    return put_requests_;
  }
  std::vector<wire::CopyRequest> copy_requests() {
    std::lock_guard guard(lock_);
    return copy_requests_;
  }
  std::vector<wire::QueryRequest> query_requests() {
    std::lock_guard guard(lock_);
    return query_requests_;
  }
  std::vector<wire::VerifyRequest> verify_requests() {
    std::lock_guard guard(lock_);
    return verify_requests_;
  }

  ::grpc::Status MutableLoad(::grpc::ServerContext* context, const wire::MutableLoadRequest*,
                             wire::MutableLoadResponse* response) override {
    return unary(context, "MutableLoad", [&] { *response = load_response; });
  }
  ::grpc::Status MutableStore(::grpc::ServerContext* context, const wire::MutableStoreRequest*,
                              wire::MutableStoreResponse*) override {
    return unary(context, "MutableStore", [] {});
  }
  ::grpc::Status MutableCompareAndSwap(::grpc::ServerContext* context, const wire::MutableCompareAndSwapRequest*,
                                       wire::MutableCompareAndSwapResponse* response) override {
    return unary(context, "MutableCompareAndSwap", [&] { *response = cas_response; });
  }
  ::grpc::Status Query(::grpc::ServerContext* context, const wire::QueryRequest* request,
                       wire::QueryResponse* response) override {
    return unary(context, "Query", [&] {
      query_requests_.push_back(*request);
      *response = query_response;
    });
  }
  ::grpc::Status Verify(::grpc::ServerContext* context, const wire::VerifyRequest* request,
                        wire::VerifyResponse* response) override {
    return unary(context, "Verify", [&] {
      verify_requests_.push_back(*request);
      *response = verify_response;
    });
  }

  ::grpc::Status Get(::grpc::ServerContext* context,
                     ::grpc::ServerReaderWriter<wire::GetResponse, wire::GetRequest>* stream) override {
    return serve(context, stream, "Get", get_requests_, get_answer);
  }
  ::grpc::Status GetMetadata(::grpc::ServerContext* context,
                             ::grpc::ServerReaderWriter<wire::GetResponse, wire::GetRequest>* stream) override {
    return serve(context, stream, "GetMetadata", get_requests_, metadata_answer);
  }
  ::grpc::Status Put(::grpc::ServerContext* context,
                     ::grpc::ServerReaderWriter<wire::PutResponse, wire::PutRequest>* stream) override {
    return serve(context, stream, "Put", put_requests_, put_answer);
  }
  ::grpc::Status Copy(::grpc::ServerContext* context,
                      ::grpc::ServerReaderWriter<wire::CopyResponse, wire::CopyRequest>* stream) override {
    return serve(context, stream, "Copy", copy_requests_, copy_answer);
  }

 private:
  void record_headers(::grpc::ServerContext* context) {
    headers_.clear();
    for (const auto& [key, value] : context->client_metadata()) {
      headers_.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
  }

  template <class Answer>
  ::grpc::Status unary(::grpc::ServerContext* context, const std::string& method, Answer answer) {
    std::lock_guard guard(lock_);
    record_headers(context);
    ++calls_[method];
    if (!script_.empty()) {
      auto status = script_.front();
      script_.pop_front();
      return status;
    }
    answer();
    return ::grpc::Status::OK;
  }

  template <class Response, class Request, class AnswerFn>
  ::grpc::Status serve(::grpc::ServerContext* context, ::grpc::ServerReaderWriter<Response, Request>* stream,
                       const std::string& method, std::vector<Request>& log, AnswerFn& answer) {
    {
      std::lock_guard guard(lock_);
      record_headers(context);
    }
    if (send_headers_first) stream->SendInitialMetadata();
    std::vector<Request> held;
    Request request;
    while (stream->Read(&request)) {
      size_t batch;
      {
        std::lock_guard guard(lock_);
        ++calls_[method];
        log.push_back(request);
        batch = batch_;
      }
      held.push_back(request);
      if (held.size() < batch) continue;
      {
        std::unique_lock guard(lock_);
        gate_changed_.wait(guard, [&] { return gate_open_; });
      }
      for (const auto& waiting : held) {
        auto reply = answer(waiting);
        if (auto* status = std::get_if<::grpc::Status>(&reply)) return *status;
        stream->Write(std::get<Response>(reply));
      }
      held.clear();
    }
    return ::grpc::Status::OK;
  }

  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
  std::mutex lock_;
  std::condition_variable gate_changed_;
  bool gate_open_ = true;
  size_t batch_ = 1;
  std::deque<::grpc::Status> script_;
  std::map<std::string, int> calls_;
  Headers headers_;
  std::vector<wire::GetRequest> get_requests_;
  std::vector<wire::PutRequest> put_requests_;
  std::vector<wire::CopyRequest> copy_requests_;
  std::vector<wire::QueryRequest> query_requests_;
  std::vector<wire::VerifyRequest> verify_requests_;
};

}  // namespace vesk::transport::grpc::testing
