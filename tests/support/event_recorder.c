/*
 * Stores engine events handed to a callback and lets test threads block until a given type or
 * number of them has arrived. The callback fills the next slot of parallel arrays under the mutex,
 * then wakes the waiters, which check the stored events again under the same mutex. Init must come
 * before any other call, and destroy only once no callback or wait can still use the recorder.
 */
#include "event_recorder.h"

#include "vesk/events.h"

#include <errno.h>
#include <string.h>
#include <time.h>

void event_recorder_init(EventRecorder* recorder) {
  /* Clearing comes first, since it would wipe an initialised mutex or condition variable. */
  memset(recorder, 0, sizeof *recorder);
  pthread_mutex_init(&recorder->mutex, NULL);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  /* Must be the clock that deadline_after reads, or the timed waits would compare against
     unrelated times. */
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&recorder->changed, &attr);
  pthread_condattr_destroy(&attr);
  recorder->host_thread = pthread_self();
}

void event_recorder_destroy(EventRecorder* recorder) {
  pthread_cond_destroy(&recorder->changed);
  pthread_mutex_destroy(&recorder->mutex);
}

/* Cuts to size - 1 bytes and always terminates, so size must be at least 1: a 64-byte target keeps
   63 bytes. A null text gives "" whatever its length says. */
static void copy_text(char* out, size_t size, const char* text, uint64_t len) {
  size_t n = 0;
  if (text != NULL) {
    n = len < size - 1 ? (size_t)len : size - 1;
    memcpy(out, text, n);
  }
  out[n] = '\0';
}

/* Runs with the mutex held and i below the array size. The slot is reset first, so types without a
   branch here read as empty texts and zeros. */
static void copy_event_texts(EventRecorder* recorder, size_t i, const VeskEvent* event) {
  recorder->texts[i][0] = '\0';
  recorder->targets[i][0] = '\0';
  recorder->first_trace_files[i][0] = '\0';
  recorder->values[i] = 0;
  recorder->trace_lengths[i] = 0;
  if (event->type == VESK_EVENT_ERROR) {
    const VeskErrorEventData* data = (const VeskErrorEventData*)event->data.bytes;
    recorder->values[i] = data->code;
    copy_text(recorder->texts[i], VESK_RECORDER_TEXT_SIZE, data->message.ptr, data->message.len);
  } else if (event->type == VESK_EVENT_RESULT) {
    const VeskResultEventData* data = (const VeskResultEventData*)event->data.bytes;
    recorder->values[i] = data->code;
    copy_text(recorder->texts[i], VESK_RECORDER_TEXT_SIZE, data->result.message.ptr, data->result.message.len);
    recorder->trace_lengths[i] = data->result.trace.len;
    if (data->result.trace.len > 0) {
      const VeskCString file = data->result.trace.data[0].file;
      copy_text(recorder->first_trace_files[i], VESK_RECORDER_TARGET_SIZE, file.ptr, file.len);
    }
  } else if (event->type == VESK_EVENT_LOG) {
    const VeskLogEventData* data = (const VeskLogEventData*)event->data.bytes;
    recorder->values[i] = data->level;
    copy_text(recorder->texts[i], VESK_RECORDER_TEXT_SIZE, data->message.ptr, data->message.len);
    copy_text(recorder->targets[i], VESK_RECORDER_TARGET_SIZE, data->target.ptr, data->target.len);
  }
}

void event_recorder_callback(const VeskEvent* event, void* context) {
  EventRecorder* recorder = context;
  pthread_mutex_lock(&recorder->mutex);
  if (pthread_equal(pthread_self(), recorder->host_thread)) recorder->ran_on_host_thread = 1;
  /* Set ahead of the capacity check, so the end is noted even when the arrays are full. */
  if (event->type == VESK_RECORDER_END_TYPE) recorder->end_seen = 1;
  if (recorder->count < VESK_RECORDER_MAX_EVENTS) {
    copy_event_texts(recorder, recorder->count, event);
    recorder->events[recorder->count++] = *event;
  } else {
    recorder->dropped++;
  }
  /* Wakes every waiter, as each may be waiting for a different type or count. */
  pthread_cond_broadcast(&recorder->changed);
  pthread_mutex_unlock(&recorder->mutex);
}

static int has_type(const EventRecorder* recorder, unsigned type) {
  for (size_t i = 0; i < recorder->count; ++i) {
    if (recorder->events[i].type == type) return 1;
  }
  return 0;
}

static struct timespec deadline_after(unsigned timeout_ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
  /* One carry is enough, as both parts are below a second: 2500 ms from 10.7 s gives 12 s + 1.2e9
     ns, stored as 13.2 s. */
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

int event_recorder_wait_count(EventRecorder* recorder, size_t count, unsigned timeout_ms) {
  struct timespec deadline = deadline_after(timeout_ms);
  pthread_mutex_lock(&recorder->mutex);
  /* The loop absorbs spurious wakeups, and the absolute deadline keeps them from extending the
     wait. The count stops at VESK_RECORDER_MAX_EVENTS, so a larger target always times out. */
  while (recorder->count < count) {
    if (pthread_cond_timedwait(&recorder->changed, &recorder->mutex, &deadline) == ETIMEDOUT) break;
  }
  int reached = recorder->count >= count;
  pthread_mutex_unlock(&recorder->mutex);
  return reached;
}

int event_recorder_wait_for(EventRecorder* recorder, unsigned type, unsigned timeout_ms) {
  struct timespec deadline = deadline_after(timeout_ms);
  pthread_mutex_lock(&recorder->mutex);
  int found = has_type(recorder, type);
  while (!found) {
    if (pthread_cond_timedwait(&recorder->changed, &recorder->mutex, &deadline) == ETIMEDOUT) break;
    found = has_type(recorder, type);
  }
  /* Scans again after a timeout, so an event stored just as the deadline passed still counts. */
  found = has_type(recorder, type);
  pthread_mutex_unlock(&recorder->mutex);
  return found;
}

size_t event_recorder_count(EventRecorder* recorder) {
  pthread_mutex_lock(&recorder->mutex);
  size_t count = recorder->count;
  pthread_mutex_unlock(&recorder->mutex);
  return count;
}
