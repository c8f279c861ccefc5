/*
 * Keeps one context per thread and moves values in and out of it. A scope swaps its value in and
 * later puts the former one back, while the coroutine variant runs its work through an executor
 * that carries the value. Access to the cell goes through task_context_slot(), which gives null
 * once the cell is destroyed, so code running late in thread exit sees an empty context.
 */
#include "base/runtime/task_context.h"

#include <cstdio>
#include <cstdlib>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/runtime/context_executor.h"

namespace vesk::base {
namespace {

// The calling thread's cell of VESK_CONTEXT. `slot_destroyed` is trivially destructible, so it can be
// read after the cell itself was destroyed at thread exit.
struct TaskContextSlot {
  TaskContext value;
  ~TaskContextSlot();
};

constinit thread_local bool slot_destroyed = false;
thread_local TaskContextSlot VESK_CONTEXT;

TaskContextSlot::~TaskContextSlot() { slot_destroyed = true; }

TaskContextSlot* task_context_slot() {
  if (slot_destroyed) return nullptr;
  return &VESK_CONTEXT;
}

}  // namespace

TaskContext current_task_context() {
  TaskContext value = try_current_task_context();
  if (!value) {
    std::fputs("cannot access a task-local storage value without setting it first\n", stderr);
    std::abort();
  }
  return value;
}

TaskContext try_current_task_context() {
  TaskContextSlot* slot = task_context_slot();
  if (slot == nullptr) return {};
  return slot->value;
}

TaskContextScope::TaskContextScope(TaskContext value) {
  TaskContextSlot* slot = task_context_slot();
  if (slot == nullptr) return;
  previous_ = std::exchange(slot->value, std::move(value));
  // Stays false when the cell was already gone, so the destructor has nothing to restore.
  installed_ = true;
}

TaskContextScope::~TaskContextScope() {
  if (!installed_) return;
  TaskContextSlot* slot = task_context_slot();
  if (slot != nullptr) slot->value = std::move(previous_);
}

namespace detail {

asio::awaitable<void> scope_task_context_erased(TaskContext value, asio::awaitable<void> work) {
  auto executor = co_await asio::this_coro::executor;
  ContextExecutor<asio::any_io_executor> scoped(executor, std::move(value));
  // The work runs as a coroutine of its own on the wrapping executor; an exception from it is
  // rethrown here to the caller.
  co_await asio::co_spawn(scoped, std::move(work), asio::use_awaitable);
}

}  // namespace detail
}  // namespace vesk::base
