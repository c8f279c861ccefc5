/* A tiny host of libvesk: prints the library's version and its per-user directory, then asks for
 * the status of a repository twice, once blocking and once asynchronously, printing every event. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <vesk/vesk.h>

/* What the asynchronous call's callback shares with main: set once the end event has arrived. */
typedef struct CallEnd {
  pthread_mutex_t mutex;
  pthread_cond_t ended;
  int done;
} CallEnd;

static void print_event(const VeskEvent* event) {
  const uint32_t type = vesk_event_type(event);
  if (type == VESK_EVENT_RESULT) {
    const VeskResultEventData* result = (const VeskResultEventData*)event->data.bytes;
    printf("  result %d: %s\n", result->code, result->result.message.ptr ? result->result.message.ptr : "");
  } else if (type == VESK_EVENT_ERROR) {
    const VeskErrorEventData* error = (const VeskErrorEventData*)event->data.bytes;
    printf("  error %d: %s\n", error->code, error->message.ptr);
  } else if (type == VESK_EVENT_END) {
    printf("  end\n");
  } else {
    printf("  event %u\n", type);
  }
}

static void on_blocking_event(const VeskEvent* event, void* context) {
  (void)context;
  print_event(event);
}

static void on_async_event(const VeskEvent* event, void* context) {
  CallEnd* end = context;
  print_event(event);
  if (vesk_event_type(event) != VESK_EVENT_END) return;
  pthread_mutex_lock(&end->mutex);
  end->done = 1;
  pthread_cond_signal(&end->ended);
  pthread_mutex_unlock(&end->mutex);
}

int main(int argc, char** argv) {
  printf("version: %s\n", vesk_version());
  printf("user directory: %s\n", vesk_user_directory());

  const char* repository = argc > 1 ? argv[1] : ".";
  VeskCommonArgs common;
  memset(&common, 0, sizeof common);
  common.repository_path.ptr = repository;
  common.repository_path.len = strlen(repository);
  VeskRepositoryStatusArgs status;
  memset(&status, 0, sizeof status);

  printf("status of %s (blocking):\n", repository);
  const int32_t code = vesk_repository_status(&common, &status, NULL, on_blocking_event);
  printf("  returned %d\n", code);

  CallEnd end = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
  printf("status of %s (asynchronous):\n", repository);
  vesk_repository_status_async(&common, &status, &end, on_async_event);
  pthread_mutex_lock(&end.mutex);
  while (!end.done) pthread_cond_wait(&end.ended, &end.mutex);
  pthread_mutex_unlock(&end.mutex);

  vesk_shutdown();
  return 0;
}
