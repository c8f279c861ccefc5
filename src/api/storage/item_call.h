// The shape of the storage calls that work on a batch of items: look the handle up, write the
// command log, answer an empty batch at once, resolve the call's mode, apply the operation's own
// admission check, spawn one task per item (inside the call's context, so their events reach the
// caller), join them and summarise their statuses. Used by one call's body.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/storage/storage_call.h"

namespace vesk::api {

// What one item task gets besides its item: the handle, the call's mode, the call's session cache
// and the call's identifier and connection setting.
struct ItemCallState {
  StorageHandleRef handle;
  StorageCallMode mode;
  PartitionSessionCache& sessions;
  HandleCallIds call;
};

// What an operation's preparation keeps alive until every item task has ended.
using ItemCallPreparation = std::function<asio::awaitable<std::shared_ptr<const void>>(const ItemCallState&)>;

// A refusal when the operation does not run in this mode on this handle.
using AdmissionCheck = std::function<std::optional<CallRefusal>(const StorageHandle&, StorageCallMode)>;

// A refusal text when the operation does not run on this handle at all.
using HandleCheck = std::function<std::optional<std::string>(const StorageHandle&)>;

struct ItemCallShape {
  std::string_view operation;
  AdmissionCheck admit;
  // Whether the checks also refuse an empty batch (they then run before the batch is looked at).
  bool admit_empty_batch = false;
  // Checked before the call's mode is resolved; only with `admit_empty_batch`.
  HandleCheck admit_handle{};
  // Runs once every item task has ended, before the summary.
  std::function<void()> after_join{};
  // Runs once before any item task starts.
  ItemCallPreparation before_items{};
};

template <class Array>
auto items_of(const Array& array) {
  using Item = std::remove_const_t<std::remove_pointer_t<decltype(array.data)>>;
  if (array.data == nullptr || array.len == 0) return std::span<const Item>();
  return std::span<const Item>(array.data, array.len);
}

// `make_task(item, state)` gives the item's task, a coroutine yielding its status.
template <class Item, class MakeTask>
asio::awaitable<CallOutcome> run_item_call(OperationCall& call, uint64_t handle_id, std::span<const Item> items,
                                           const ItemCallShape& shape, MakeTask make_task) {
  auto registration = begin_handle_call(call, handle_id);
  if (!registration) co_return unknown_handle_outcome();
  const StorageHandleRef& handle = registration->handle();
  const VeskCommonArgs& common = call.context.args().record();
  std::optional<StorageCallMode> mode;
  if (shape.admit_empty_batch) {
    if (shape.admit_handle) {
      if (auto refusal = shape.admit_handle(*handle)) co_return invalid_arguments_outcome(std::move(*refusal));
    }
    auto resolved = resolve_call_mode(*handle, common);
    if (!resolved) co_return invalid_arguments_outcome(std::move(resolved.error()));
    if (shape.admit) {
      if (auto refusal = shape.admit(*handle, *resolved)) co_return invalid_arguments_outcome(std::move(*refusal));
    }
    mode = *resolved;
  }
  if (items.empty()) co_return CallOutcome::success();
  if (!mode) {
    auto resolved = resolve_call_mode(*handle, common);
    if (!resolved) co_return invalid_arguments_outcome(std::move(resolved.error()));
    if (shape.admit) {
      if (auto refusal = shape.admit(*handle, *resolved)) co_return invalid_arguments_outcome(std::move(*refusal));
    }
    mode = *resolved;
  }
  PartitionSessionCache sessions(*handle, handle_call_ids(call));
  ItemCallState state{handle, *mode, sessions, handle_call_ids(call)};
  std::shared_ptr<const void> prepared;
  if (shape.before_items) {
    auto preparing = shape.before_items(state);
    prepared = co_await std::move(preparing);
  }
  base::JoinSet<uint32_t> tasks;
  for (const Item& item : items) tasks.spawn(make_task(item, state));
  auto joining = join_item_tasks(tasks);
  const std::vector<uint32_t> statuses = co_await std::move(joining);
  if (shape.after_join) shape.after_join();
  co_return summarize_item_codes(statuses, items.size(), shape.operation);
}

}  // namespace vesk::api
