#include "base/runtime/worker_growth.h"

#include <utility>

namespace vesk::base::detail {
namespace {

// The growth of the runtime whose worker the calling thread is, and that worker's slot.
constinit thread_local WorkerGrowth* worker_of = nullptr;
constinit thread_local std::atomic<bool>* worker_slot = nullptr;
// The slot a host's code on this worker marked busy, to be cleared when it ends.
constinit thread_local std::atomic<bool>* host_code_mark = nullptr;

}  // namespace

WorkerGrowth::WorkerGrowth(uint64_t max_workers, std::function<bool()> start_worker)
    : max_(max_workers == 0 ? 1 : max_workers),
      start_worker_(std::move(start_worker)),
      slots_(std::make_unique<Slot[]>(max_)) {}

void WorkerGrowth::count_first_worker() {
  started_.fetch_add(1, std::memory_order_relaxed);
  starting_.store(true, std::memory_order_relaxed);
}

// Once every worker has started, nothing is looked at: a post from outside costs one load.
bool WorkerGrowth::wants_another_for_post() const {
  return worker_of != this && !all_started() && !another_idle(nullptr);
}

void WorkerGrowth::before_host_code() {
  if (worker_of != this || all_started() || another_idle(worker_slot)) return;
  start_one();
}

bool WorkerGrowth::all_started() const { return started_.load(std::memory_order_relaxed) >= max_; }

void WorkerGrowth::arrived() {
  const uint64_t index = arrived_.fetch_add(1, std::memory_order_acq_rel);
  worker_of = this;
  worker_slot = &slots_[index].busy;
  starting_.store(false, std::memory_order_release);
}

// A worker that has not arrived yet counts as idle: it takes work as soon as it runs.
bool WorkerGrowth::another_idle(const std::atomic<bool>* except) const {
  if (starting_.load(std::memory_order_acquire)) return true;
  const uint64_t arrived = arrived_.load(std::memory_order_acquire);
  for (uint64_t i = 0; i < arrived; ++i) {
    if (&slots_[i].busy != except && !slots_[i].busy.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

// One start at a time: the count is raised first, so that no caller starts a thread beyond the
// budget, and lowered again when the start fails.
void WorkerGrowth::start_one() {
  if (starting_.exchange(true, std::memory_order_acq_rel)) return;
  if (started_.fetch_add(1, std::memory_order_relaxed) < max_ && start_worker_()) return;
  started_.fetch_sub(1, std::memory_order_relaxed);
  starting_.store(false, std::memory_order_release);
}

BusyWorker::BusyWorker() {
  std::atomic<bool>* slot = worker_slot;
  if (slot == nullptr || slot->load(std::memory_order_relaxed)) return;
  slot->store(true, std::memory_order_relaxed);
  marked_ = slot;
}

BusyWorker::~BusyWorker() {
  if (marked_ != nullptr) marked_->store(false, std::memory_order_relaxed);
}

void host_code_begins() {
  std::atomic<bool>* slot = worker_slot;
  if (slot == nullptr || host_code_mark != nullptr) return;
  if (!slot->load(std::memory_order_relaxed)) {
    slot->store(true, std::memory_order_relaxed);
    host_code_mark = slot;
  }
  worker_of->before_host_code();
}

void host_code_ends() {
  if (std::atomic<bool>* slot = std::exchange(host_code_mark, nullptr)) slot->store(false, std::memory_order_relaxed);
}

}  // namespace vesk::base::detail
