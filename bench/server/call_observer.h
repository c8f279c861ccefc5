// What a loopback service tells its owner of every request it reads: the method's name, the
// request and the call's context. Tests keep them; the bench server passes none.
#pragma once

#include <grpcpp/grpcpp.h>

#include <google/protobuf/message.h>

#include <functional>
#include <string>

namespace vesk::loopback {

using CallObserver =
    std::function<void(const char* method, const google::protobuf::Message& request, const ::grpc::ServerContext&)>;

// The value of the binary request header `key` ("vesk-partition-bin", ...); empty when absent.
std::string request_header(const ::grpc::ServerContext& context, const char* key);

}  // namespace vesk::loopback
