#include "transport/grpc/call_logging.h"

#include <grpcpp/support/interceptor.h>
#include <grpcpp/support/status.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/log/log.h"
#include "error_set/grpc_status.h"

namespace vesk::transport::grpc {
namespace {

namespace experimental = ::grpc::experimental;
constexpr std::string_view kCallLoggingTarget = "vesk_transport::grpc";

bool is_secret_header(const std::string& key) { return key == "authorization"; }

// Binary values travel as bytes; the log shows them in hexadecimal.
std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

class CallLogging final : public experimental::Interceptor {
 public:
  explicit CallLogging(const char* method) : method_(method == nullptr ? "" : method) {}

  void Intercept(experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(experimental::InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      if (base::log_level_passes(base::LogLevel::Debug)) {
        VESK_LOG_DEBUG(kCallLoggingTarget, "gRPC request: {}", request_log_text(method_, *methods->GetSendInitialMetadata()));
      }
      started_ = std::chrono::steady_clock::now();
    }
    if (methods->QueryInterceptionHookPoint(experimental::InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      head_ticks_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    if (methods->QueryInterceptionHookPoint(experimental::InterceptionHookPoints::POST_RECV_STATUS)) {
      log_outcome(*methods->GetRecvStatus());
    }
    methods->Proceed();
  }

 private:
  // The time is that of the response head: a stream's messages and its end are not part of it. A
  // call that ended before any head is timed to its end.
  void log_outcome(const ::grpc::Status& status) const {
    if (!base::log_level_passes(base::LogLevel::Debug)) return;
    const auto head_ticks = head_ticks_.load();
    const auto answered = head_ticks == 0 ? std::chrono::steady_clock::now()
                                          : std::chrono::steady_clock::time_point(
                                                std::chrono::steady_clock::duration(head_ticks));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answered - started_);
    const std::string text = error_set::grpc_status_text(
        error_set::GrpcStatus{static_cast<int32_t>(status.error_code()), status.error_message()});
    // UNAVAILABLE is how the library reports a call the transport could not carry.
    if (status.error_code() == ::grpc::StatusCode::UNAVAILABLE) {
      VESK_LOG_DEBUG(kCallLoggingTarget, "gRPC failure: {} ({} ms)", text, ms.count());
    } else {
      VESK_LOG_DEBUG(kCallLoggingTarget, "gRPC response: {} {} ({} ms)", method_, text, ms.count());
    }
  }

  const char* method_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // When the response head arrived, in clock ticks; 0 until then. Written and read on whichever
  // threads the library runs the two hook points on.
  std::atomic<std::chrono::steady_clock::rep> head_ticks_{0};
};

class CallLoggingFactory final : public experimental::ClientInterceptorFactoryInterface {
 public:
  experimental::Interceptor* CreateClientInterceptor(experimental::ClientRpcInfo* info) override {
    return new CallLogging(info->method());
  }
};

}  // namespace

std::string request_log_text(const char* method, const std::multimap<std::string, std::string>& headers) {
  std::string out = "POST ";
  out += method == nullptr ? "" : method;
  out += " HTTP/2.0 {";
  bool first = true;
  for (const auto& [key, value] : headers) {
    out += first ? "" : ", ";
    first = false;
    out += key;
    out += ": ";
    if (is_secret_header(key)) {
      out += "<redacted>";
    } else if (key.ends_with("-bin")) {
      out += hex_text(value);
    } else {
      out += value;
    }
  }
  out += "}";
  return out;
}

std::vector<std::unique_ptr<experimental::ClientInterceptorFactoryInterface>> call_logging_interceptors() {
  std::vector<std::unique_ptr<experimental::ClientInterceptorFactoryInterface>> factories;
  factories.push_back(std::make_unique<CallLoggingFactory>());
  return factories;
}

}  // namespace vesk::transport::grpc
