// The storage service of a loopback server over a content store: queries answer, per address,
// whether the call's partition holds it; put, get, get-metadata and copy streams; the mutable
// store's load, store and compare-and-swap. A missing address ends its stream with NOT_FOUND, the
// details naming the address (32 hash bytes, then 16 context bytes).
#pragma once

#include "call_observer.h"
#include "content_store.h"
#include "vesk/storage/v1/storage.grpc.pb.h"

namespace vesk::loopback {

namespace storage_wire = vesk::storage::v1;

class StorageService final : public storage_wire::StorageService::Service {
 public:
  StorageService(ContentStore& content, CallObserver observe = {}) : content_(content), observe_(std::move(observe)) {}

  ::grpc::Status Query(::grpc::ServerContext* context, const storage_wire::QueryRequest* request,
                       storage_wire::QueryResponse* response) override;
  ::grpc::Status Put(::grpc::ServerContext* context,
                     ::grpc::ServerReaderWriter<storage_wire::PutResponse, storage_wire::PutRequest>* stream) override;
  ::grpc::Status Get(::grpc::ServerContext* context,
                     ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>* stream) override;
  ::grpc::Status GetMetadata(
      ::grpc::ServerContext* context,
      ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>* stream) override;
  ::grpc::Status Copy(::grpc::ServerContext* context,
                      ::grpc::ServerReaderWriter<storage_wire::CopyResponse, storage_wire::CopyRequest>* stream) override;
  ::grpc::Status MutableLoad(::grpc::ServerContext* context, const storage_wire::MutableLoadRequest* request,
                             storage_wire::MutableLoadResponse* response) override;
  ::grpc::Status MutableStore(::grpc::ServerContext* context, const storage_wire::MutableStoreRequest* request,
                              storage_wire::MutableStoreResponse* response) override;
  ::grpc::Status MutableCompareAndSwap(::grpc::ServerContext* context,
                                       const storage_wire::MutableCompareAndSwapRequest* request,
                                       storage_wire::MutableCompareAndSwapResponse* response) override;

 private:
  void observe(const char* method, const google::protobuf::Message& request, const ::grpc::ServerContext& context) {
    if (observe_) observe_(method, request, context);
  }
  ::grpc::Status fetch(const char* method, ::grpc::ServerContext& context,
                       ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>& stream,
                       bool with_payload);

  ContentStore& content_;
  CallObserver observe_;
};

}  // namespace vesk::loopback
