/*
 * Serves the storage calls over gRPC from a content store, with the partition taken from a header
 * of the call and combined with each address into a key. Streaming calls work in lockstep: they
 * read one request, act on it and write one response until the client stops sending. Copy and the
 * two get calls end the stream early at the first address that is not held, with a status that
 * names it. The class passes its work to the content store and keeps no state of a call between
 * calls.
 */
#include "storage_service.h"

namespace vesk::loopback {
namespace {

// The "-bin" suffix marks a binary header in gRPC, so the value may hold arbitrary bytes, zeros
// included.
constexpr const char* kPartitionHeader = "vesk-partition-bin";

// The status of an address the service does not hold: NOT_FOUND, its details naming the address.
::grpc::Status missing(const std::string& hash, const std::string& context) {
  // Both parts are brought to a fixed width, so the details are 48 bytes with the hash at 0 and
  // the context at 32. A client can split them without a separator, even when the request left the
  // context short or empty.
  std::string details = hash;
  details.resize(32, '\0');
  std::string id = context;
  id.resize(16, '\0');
  return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such content", details + id);
}

// The key type takes the place a context has in a content key, written as decimal text, so the
// same key bytes under types 1 and 2 are separate entries.
ContentKey mutable_key(const ::grpc::ServerContext& context, const std::string& key, uint32_t key_type) {
  return {request_header(context, kPartitionHeader), key, std::to_string(key_type)};
}

}  // namespace

// Gives an empty string when the header is absent, so callers cannot tell a missing header from an
// empty one. The value is copied with its length because gRPC's string reference is not
// null-terminated and belongs to the call's context.
std::string request_header(const ::grpc::ServerContext& context, const char* key) {
  auto found = context.client_metadata().find(key);
  if (found == context.client_metadata().end()) return {};
  return std::string(found->second.data(), found->second.size());
}

::grpc::Status StorageService::Query(::grpc::ServerContext* context, const storage_wire::QueryRequest* request,
                                     storage_wire::QueryResponse* response) {
  observe("Query", *request, *context);
  const std::string partition = request_header(*context, kPartitionHeader);
  // Results line up with the addresses by position, 0 for held and 1 for not held. An address that
  // is missing is an ordinary result here, not an error status.
  for (const auto& address : request->addresses()) {
    response->add_results(content_.holds({partition, address.hash(), address.context()}) ? 0 : 1);
  }
  return ::grpc::Status::OK;
}

::grpc::Status StorageService::Put(
    ::grpc::ServerContext* context,
    ::grpc::ServerReaderWriter<storage_wire::PutResponse, storage_wire::PutRequest>* stream) {
  // Headers belong to the whole call, so one partition applies to each request on the stream.
  const std::string partition = request_header(*context, kPartitionHeader);
  storage_wire::PutRequest request;
  while (stream->Read(&request)) {
    observe("Put", request, *context);
    // The payload is moved out to avoid copying a possibly large block, which is why the request
    // is observed first. The address stays intact for the response below, and the next Read fills
    // the request anew.
    content_.hold({partition, request.address().hash(), request.address().context()},
                  {request.fragment(), std::move(*request.mutable_payload())});
    storage_wire::PutResponse response;
    *response.mutable_address() = request.address();
    stream->Write(response);
  }
  return ::grpc::Status::OK;
}

::grpc::Status StorageService::Get(
    ::grpc::ServerContext* context,
    ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>* stream) {
  // Get and GetMetadata share one loop and one wire format; they differ in the name observed and
  // in whether the payload is sent.
  return fetch("Get", *context, *stream, true);
}

::grpc::Status StorageService::GetMetadata(
    ::grpc::ServerContext* context,
    ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>* stream) {
  return fetch("GetMetadata", *context, *stream, false);
}

// Copies held content of the source partition into the call's partition under the target context.
::grpc::Status StorageService::Copy(
    ::grpc::ServerContext* context,
    ::grpc::ServerReaderWriter<storage_wire::CopyResponse, storage_wire::CopyRequest>* stream) {
  const std::string partition = request_header(*context, kPartitionHeader);
  stream->SendInitialMetadata();  // the stream has started: a later status names its address
  storage_wire::CopyRequest request;
  while (stream->Read(&request)) {
    // Observed before the lookup, so a request that ends in NOT_FOUND is recorded as well.
    observe("Copy", request, *context);
    const auto& source = request.source_address();
    auto content = content_.held({request.source_repository_id(), source.hash(), source.context()});
    // Ends the whole stream, not just this request: with three copies sent and the second missing,
    // the first has been done and answered, and the third is not read.
    if (!content) return missing(source.hash(), source.context());
    // The hash stays the same while partition and context change, so the content becomes reachable
    // under a second address. The source is looked up in the partition the request names, not in
    // the call's own.
    content_.hold({partition, source.hash(), request.target_context()}, std::move(*content));
    storage_wire::CopyResponse response;
    response.set_source_repository_id(request.source_repository_id());
    *response.mutable_source_address() = source;
    stream->Write(response);
  }
  return ::grpc::Status::OK;
}

::grpc::Status StorageService::fetch(
    const char* method, ::grpc::ServerContext& context,
    ::grpc::ServerReaderWriter<storage_wire::GetResponse, storage_wire::GetRequest>& stream, bool with_payload) {
  const std::string partition = request_header(context, kPartitionHeader);
  stream.SendInitialMetadata();  // the stream has started: a later status names its address
  storage_wire::GetRequest request;
  while (stream.Read(&request)) {
    observe(method, request, context);
    auto content = content_.held({partition, request.hash(), request.context()});
    // The first missing address finishes the call. Responses written before it stand, and the
    // status details tell the client which request failed.
    if (!content) return missing(request.hash(), request.context());
    storage_wire::GetResponse response;
    response.mutable_address()->set_hash(request.hash());
    response.mutable_address()->set_context(request.context());
    *response.mutable_fragment() = content->fragment;
    // Without the payload the response still has the fragment, so a client learns the flags and
    // sizes without transferring the content.
    if (with_payload) response.set_payload(std::move(content->payload));
    stream.Write(response);
  }
  return ::grpc::Status::OK;
}

::grpc::Status StorageService::MutableLoad(::grpc::ServerContext* context,
                                           const storage_wire::MutableLoadRequest* request,
                                           storage_wire::MutableLoadResponse* response) {
  observe("MutableLoad", *request, *context);
  auto value = content_.mutable_value(mutable_key(*context, request->key(), request->key_type()));
  // A missing key has no address to report, so this status has a message but no details, unlike
  // the one for missing content.
  if (!value) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such key");
  response->set_value(std::move(*value));
  return ::grpc::Status::OK;
}

::grpc::Status StorageService::MutableStore(::grpc::ServerContext* context,
                                            const storage_wire::MutableStoreRequest* request,
                                            storage_wire::MutableStoreResponse*) {
  observe("MutableStore", *request, *context);
  // Stores without comparing, so the last writer wins; callers that must not overwrite each
  // other's values use the compare-and-swap call.
  content_.set_mutable_value(mutable_key(*context, request->key(), request->key_type()), request->value());
  return ::grpc::Status::OK;
}

::grpc::Status StorageService::MutableCompareAndSwap(::grpc::ServerContext* context,
                                                     const storage_wire::MutableCompareAndSwapRequest* request,
                                                     storage_wire::MutableCompareAndSwapResponse* response) {
  observe("MutableCompareAndSwap", *request, *context);
  // Expected value first, new value second. The comparison and the write are left to one call on
  // the store instead of a load followed by a store, between which another client could write. The
  // string it returns is sent as the current value with status OK, so the client judges the
  // outcome from that value.
  response->set_current_value(content_.swap_mutable_value(mutable_key(*context, request->key(), request->key_type()),
                                                          request->expected(), request->value()));
  return ::grpc::Status::OK;
}

}  // namespace vesk::loopback
