#include "event_recorder.h"

#include <errno.h>
#include <string.h>
#include <time.h>

void event_recorder_init(EventRecorder* recorder) {
  memset(recorder, 0, sizeof *recorder);
  pthread_mutex_init(&recorder->mutex, NULL);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&recorder->changed, &attr);
  pthread_condattr_destroy(&attr);
  recorder->host_thread = pthread_self();
}

void event_recorder_destroy(EventRecorder* recorder) {
  pthread_cond_destroy(&recorder->changed);
  pthread_mutex_destroy(&recorder->mutex);
}

void event_recorder_callback(const VeskEvent* event, void* context) {
  EventRecorder* recorder = context;
  pthread_mutex_lock(&recorder->mutex);
  if (pthread_equal(pthread_self(), recorder->host_thread)) recorder->ran_on_host_thread = 1;
  if (recorder->count < VESK_RECORDER_MAX_EVENTS) {
    recorder->events[recorder->count++] = *event;
  } else {
    recorder->dropped++;
  }
  pthread_cond_broadcast(&recorder->changed);
  pthread_mutex_unlock(&recorder->mutex);
}

static int has_type(const EventRecorder* recorder, unsigned type) {
  for (size_t i = 0; i < recorder->count; ++i) {
    if (recorder->events[i].type == type) return 1;
  }
  return 0;
}

int event_recorder_wait_for(EventRecorder* recorder, unsigned type, unsigned timeout_ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&recorder->mutex);
  int found = has_type(recorder, type);
  while (!found) {
    if (pthread_cond_timedwait(&recorder->changed, &recorder->mutex, &deadline) == ETIMEDOUT) break;
    found = has_type(recorder, type);
  }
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
