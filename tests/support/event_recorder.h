/* A small C host for tests: a callback that records every event of a call (type and a copy of the
 * 280-byte record) and lets the test wait for the end of the call. Thread-safe. */
#ifndef VESK_TEST_EVENT_RECORDER_H
#define VESK_TEST_EVENT_RECORDER_H

#include <pthread.h>
#include <stddef.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_RECORDER_MAX_EVENTS 4096

/** The event type that ends a call. */
#define VESK_RECORDER_END_TYPE 5u

/** Room for the text copied out of one event (longer texts are cut). */
#define VESK_RECORDER_TEXT_SIZE 1024
#define VESK_RECORDER_TARGET_SIZE 64

typedef struct EventRecorder {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  size_t count;
  size_t dropped;
  int ran_on_host_thread; /* set when a callback ran on the thread that made the recorder */
  pthread_t host_thread;
  int end_seen;           /* set once the end event (type 5) has been recorded */
  VeskEvent events[VESK_RECORDER_MAX_EVENTS];
  /* Copies of what the event pointed to, valid after the callback: the message of types 1, 2 and 4,
   * and the target of type 4 ("" when absent). */
  char texts[VESK_RECORDER_MAX_EVENTS][VESK_RECORDER_TEXT_SIZE];
  char targets[VESK_RECORDER_MAX_EVENTS][VESK_RECORDER_TARGET_SIZE];
  /* The code of types 1 and 2, the level of type 4, the trace length of type 2. */
  long long values[VESK_RECORDER_MAX_EVENTS];
  size_t trace_lengths[VESK_RECORDER_MAX_EVENTS];
  char first_trace_files[VESK_RECORDER_MAX_EVENTS][VESK_RECORDER_TARGET_SIZE];
} EventRecorder;

/** Prepares `recorder`; the calling thread is taken as the host thread. */
void event_recorder_init(EventRecorder* recorder);
void event_recorder_destroy(EventRecorder* recorder);

/** The callback to hand to an operation, with the recorder as its context. */
void event_recorder_callback(const VeskEvent* event, void* context);

/** Waits up to `timeout_ms` for an event of type `type`; returns 1 when one arrived, 0 otherwise. */
int event_recorder_wait_for(EventRecorder* recorder, unsigned type, unsigned timeout_ms);

/** Waits up to `timeout_ms` until `count` events were recorded; returns 1 when they were. */
int event_recorder_wait_count(EventRecorder* recorder, size_t count, unsigned timeout_ms);

/** Number of events recorded so far. */
size_t event_recorder_count(EventRecorder* recorder);

#ifdef __cplusplus
}
#endif

#endif
