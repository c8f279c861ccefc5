/*
 * Queues allocation events from any thread and lets a single detached thread turn them into file
 * records. A hook first takes the thread's guard, then captures its stack, and only then reaches
 * the channel, whose first use starts the dump thread. The channel's mutex is the one lock that
 * senders and receiver share, and file writes happen outside it. The memory-map base is read once,
 * before the first record, so all records of a run use the same base.
 */
#include "base/allocator/allocation_tracker.h"

#include <fcntl.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace vesk::base {
namespace {

// Set while this thread is inside a hook, and for the whole life of the dump thread.
constinit thread_local bool tracker_guard = false;

// Only the outermost scope on a thread sees entered() as true, and only that one clears the flag.
// A nested scope leaves the flag set, so a hook reached from inside a hook returns without
// recording.
class GuardScope {
 public:
  GuardScope() : entered_(!tracker_guard) { tracker_guard = true; }
  ~GuardScope() {
    if (entered_) tracker_guard = false;
  }
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

// An unbounded queue with many senders and the dump thread as its one receiver.
struct TrackerChannel {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<AllocationEvent> events;
  bool receiver_alive = true;

  void send(const AllocationEvent& event) {
    {
      std::lock_guard guard(lock);
      if (!receiver_alive) return;
      events.push_back(event);
    }
    // Notified after the lock is released, so the woken receiver does not at once block on it.
    ready.notify_one();
  }

  std::optional<AllocationEvent> receive() {
    std::unique_lock guard(lock);
    // The predicate covers spurious wakeups and events queued before the receiver began to wait.
    ready.wait(guard, [&] { return !events.empty(); });
    AllocationEvent event = events.front();
    events.pop_front();
    return event;
  }

  // The flag and the queue change under one lock, so no sender can add an event after the clear.
  // Later sends return early and the queue stays empty.
  void close_receiver() {
    std::lock_guard guard(lock);
    receiver_alive = false;
    events.clear();
  }
};

// Shifting fixes the byte order whatever the host's own: 0x0102 is written as 02 01 and six zero
// bytes.
void write_le64(unsigned char* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Writes the whole buffer, continuing short writes and repeating interrupted ones.
bool write_fully(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void write_allocation_dump(TrackerChannel* channel) {
  tracker_guard = true;
  int fd = ::open(kAllocationDumpName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    channel->close_receiver();
    return;
  }
  // With no readable base, 0 is used and the addresses stay absolute.
  write_dump_records(fd, read_maps_base_address().value_or(0), [channel] { return channel->receive(); });
  ::close(fd);
  channel->close_receiver();
}

// The channel is never deleted, because the detached thread and hooks running during static
// destruction may still use it. Call this only with the guard held: creating the channel and
// thread may allocate, and a hook re-entering here would re-enter the static's own initialisation.
TrackerChannel& tracker_channel() {
  static TrackerChannel* channel = [] {
    auto* created = new TrackerChannel;
    try {
      std::thread(write_allocation_dump, created).detach();
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
      std::abort();
    }
    return created;
  }();
  return *channel;
}

// Time counts from the first call, so the first event lies near 0.
uint64_t elapsed_microseconds() {
  static const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

struct StackWalk {
  std::array<uint64_t, kReturnAddressSlots>* slots;
  size_t skip;
  size_t stored = 0;
};

// Called once per frame, innermost first. Stopping at the last slot keeps the next store inside
// the array; a shorter stack leaves the remaining slots zero.
_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<StackWalk*>(arg);
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  uint64_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  (*walk->slots)[walk->stored++] = ip;
  return walk->stored == kReturnAddressSlots ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Return addresses of the allocating code: skips this function, the hook and the allocator function.
[[gnu::noinline]] std::array<uint64_t, kReturnAddressSlots> capture_stack() {
  std::array<uint64_t, kReturnAddressSlots> slots{};
  StackWalk walk{&slots, 3};
  _Unwind_Backtrace(record_frame, &walk);
  return slots;
}

void send_event(TrackerChannel& channel, uint64_t address, uint64_t size,
                const std::array<uint64_t, kReturnAddressSlots>& stack) {
  AllocationEvent event;
  // Read before the channel's lock is taken, so events of two threads may be queued in a different
  // order than their times.
  event.time_us = elapsed_microseconds();
  event.address = address;
  event.size = size;
  event.return_addresses = stack;
  channel.send(event);
}

// Accepts one leading plus sign, which from_chars itself refuses. The whole text must be digits
// and fit 64 bits: "1f" gives 31, while "1fz" and 17 significant digits give none.
std::optional<uint64_t> parse_hex(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

[[gnu::noinline]] void track_allocation(void* address, size_t size) {
  GuardScope guard;
  if (!guard.entered()) return;
  // Must be called directly from the hook, which is not inlined, so that the fixed count of
  // skipped frames holds.
  auto stack = capture_stack();
  send_event(tracker_channel(), reinterpret_cast<uint64_t>(address), size, stack);
}

[[gnu::noinline]] void track_deallocation(void* address) {
  GuardScope guard;
  if (!guard.entered()) return;
  auto stack = capture_stack();
  send_event(tracker_channel(), reinterpret_cast<uint64_t>(address), kReleaseSize, stack);
}

// A move is recorded as a release followed by an allocation, both with the same stack. A null
// address on either side sends no event.
[[gnu::noinline]] void track_reallocation(void* old_address, void* new_address, size_t new_size) {
  GuardScope guard;
  if (!guard.entered()) return;
  auto stack = capture_stack();
  auto& channel = tracker_channel();
  if (old_address != nullptr) {
    send_event(channel, reinterpret_cast<uint64_t>(old_address), kReleaseSize, stack);
  }
  if (new_address != nullptr) {
    send_event(channel, reinterpret_cast<uint64_t>(new_address), new_size, stack);
  }
}

std::array<unsigned char, kDumpRecordSize> encode_dump_record(const AllocationEvent& event,
                                                              uint64_t base) {
  std::array<unsigned char, kDumpRecordSize> record{};
  write_le64(record.data(), event.time_us);
  write_le64(record.data() + 8, event.address);
  write_le64(record.data() + 16, event.size);
  // The slot count precedes the addresses, which start at offset 32 and fill the record: 32 + 8 *
  // 8 = 96.
  write_le64(record.data() + 24, kReturnAddressSlots);
  for (size_t i = 0; i < kReturnAddressSlots; ++i) {
    uint64_t address = event.return_addresses[i];
    // With base 0x1000, 0x1234 becomes 0x234, while 0x0800 and the zero of an unfilled slot stay
    // as they are.
    if (address >= base) address -= base;
    write_le64(record.data() + 32 + 8 * i, address);
  }
  return record;
}

void write_dump_records(int fd, uint64_t base, const std::function<std::optional<AllocationEvent>()>& next_event) {
  while (auto event = next_event()) {
    auto record = encode_dump_record(*event, base);
    // A record whose write fails is lost; the dump goes on with the next one.
    (void)write_fully(fd, record.data(), record.size());
  }
}

// Only the text before the first dash of the first line counts: "55d0-55e0 r-xp" gives 0x55d0.
std::optional<uint64_t> parse_maps_base_address(std::string_view maps_text) {
  if (maps_text.empty()) return std::nullopt;
  std::string_view line = maps_text.substr(0, maps_text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return parse_hex(line.substr(0, line.find('-')));
}

std::optional<uint64_t> read_maps_base_address() {
  std::ifstream maps("/proc/self/maps");
  if (!maps) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return parse_maps_base_address(text);
}

}  // namespace vesk::base
