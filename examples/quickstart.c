/* A small host of libvesk that walks the library's main road offline, without a server, in a fresh
 * temporary directory: it creates a repository, writes and stages files, commits, shows the status,
 * commits again, prints the history, works on a branch, merges the branch back (once cleanly, once
 * with a text conflict that it resolves), prints a file diff between two revisions and reads a file
 * of an older revision back out. Each step prints one line made from the events it received.
 *
 * The rules a host keeps:
 *  - Both call forms copy their argument records, and everything those point to, before they return:
 *    the records may be freed or reused at once.
 *  - The callback runs on a library thread, one event at a time for a call. An event, and everything
 *    it points to, lives only during the callback: copy what you keep.
 *  - The blocking form returns the result code once the callback has seen every event of the call,
 *    the result (VESK_EVENT_RESULT) and the end (VESK_EVENT_END) included. It must not be called from
 *    a callback. The _async form returns at once; its end event says the call is over.
 *  - Call vesk_shutdown() before the process exits.
 *
 * Build: cc -std=c11 quickstart.c $(pkg-config --cflags --libs vesk) -lpthread */
#define _XOPEN_SOURCE 700

#include <ftw.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vesk/vesk.h>

/* What the callback of one call gathers for main: the result's message and one readable line. */
typedef struct Step {
  const char* name;
  int32_t code;          /* the call's result code, from its result event */
  char message[512];
  char line[2048];
  size_t items;          /* how many paths or revisions `line` lists */
  int conflicts;         /* a merge left conflicts */
  int progress_shown;    /* a progress line is on the terminal */
  char revision[65];     /* the revision a commit made, as hexadecimal digits */
  char written[4096];    /* the file a file write wrote */
  uint64_t number;       /* its revision number */
} Step;

static char g_root[4096];   /* the repository's working tree */
static char g_scratch[4096]; /* the temporary directory around it */
static Step* g_history;     /* the history step, for the metadata entries that follow a revision */
static int g_terminal;      /* standard output is a terminal: progress lines are shown */

static void append(Step* step, const char* format, ...) {
  const size_t used = strlen(step->line);
  if (used + 1 >= sizeof step->line) return;
  va_list args;
  va_start(args, format);
  vsnprintf(step->line + used, sizeof step->line - used, format, args);
  va_end(args);
}

static void copy_text(char* out, size_t size, VeskCString text) {
  const size_t len = text.ptr == NULL ? 0 : (text.len < size - 1 ? (size_t)text.len : size - 1);
  if (len > 0) memcpy(out, text.ptr, len);
  out[len] = '\0';
}

static void hex(char* out, const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  out[2 * count] = '\0';
}

/* A path below the working tree, relative to its root, as the library reports it. */
static const char* relative(const char* path) {
  const size_t root = strlen(g_root);
  if (strncmp(path, g_root, root) == 0 && path[root] == '/') return path + root + 1;
  return path;
}

static const char* action_name(uint32_t action) {
  switch (action) {
    case 0: return "modified";
    case 1: return "added";
    case 2: return "deleted";
    case 3: return "moved";
    default: return "copied";
  }
}

static void list_path(Step* step, const char* verb, VeskCString path) {
  char text[1024];
  copy_text(text, sizeof text, path);
  append(step, "%s%s %s", step->items++ == 0 ? "" : ", ", verb, relative(text));
}

/* Long steps report their progress: on a terminal it is shown on one line that each report
 * overwrites and the step's own line replaces. */
static void show_progress(Step* step, uint64_t done, uint64_t total, const char* unit) {
  if (!g_terminal || total == 0) return;
  printf("\r  %s: %llu of %llu %s\033[K", step->name, (unsigned long long)done, (unsigned long long)total, unit);
  fflush(stdout);
  step->progress_shown = 1;
}

static void on_history_entry(Step* step, const VeskRevisionHistoryEntryEventData* entry) {
  append(step, "%sr%llu", step->items++ == 0 ? "" : " <- ", (unsigned long long)entry->revision_number);
}

static void on_metadata(Step* step, const VeskMetadataEntry* entry) {
  if (step != g_history || entry->kind != VESK_METADATA_VALUE_TEXT) return;
  char key[64];
  copy_text(key, sizeof key, entry->key);
  if (strcmp(key, "message") != 0) return;
  char text[256];
  copy_text(text, sizeof text, entry->value.text);
  append(step, " \"%s\"", text);
}

/* The one callback of every call: turns the events this example asks for into the step's line. */
static void on_event(const VeskEvent* event, void* context) {
  Step* step = context;
  const void* data = event->data.bytes;
  switch (vesk_event_type(event)) {
    case VESK_EVENT_RESULT: {
      const VeskResultEventData* result = data;
      step->code = result->code;
      copy_text(step->message, sizeof step->message, result->result.message);
      break;
    }
    case VESK_EVENT_REPOSITORY_CREATE: {
      const VeskRepositoryCreateEventData* created = data;
      char name[256];
      copy_text(name, sizeof name, created->name);
      append(step, "repository \"%s\"", name);
      break;
    }
    case VESK_EVENT_FILE_STAGE_NODE: {
      const VeskStageNodeEventData* node = data;
      list_path(step, action_name(node->action), node->path);
      break;
    }
    case VESK_EVENT_REPOSITORY_STATUS_CHANGES: {
      const VeskRepositoryStatusChangeEventData* change = data;
      list_path(step, change->conflict ? "conflict in" : action_name(change->action), change->path);
      break;
    }
    case VESK_EVENT_COMMIT_PROGRESS: {
      const VeskCommitProgressEventData* progress = data;
      show_progress(step, progress->files_done, progress->files_counted, "files");
      break;
    }
    case VESK_EVENT_REALIZE_LAST: {
      const VeskRealizeProgressEventData* progress = data;
      show_progress(step, progress->files_done, progress->files_total, "files written");
      break;
    }
    case VESK_EVENT_REVISION_COMMITTED: {
      const VeskRevisionCommitEventData* commit = data;
      hex(step->revision, commit->revision.bytes, sizeof commit->revision.bytes);
      step->number = commit->revision_number;
      break;
    }
    case VESK_EVENT_REVISION_HISTORY_ENTRY:
      on_history_entry(step, data);
      break;
    case VESK_EVENT_METADATA_ENTRY:
      on_metadata(step, data);
      break;
    case VESK_EVENT_BRANCH_CREATE: {
      char name[256];
      copy_text(name, sizeof name, ((const VeskBranchCreateEventData*)data)->branch_name);
      append(step, "branch \"%s\"", name);
      break;
    }
    case VESK_EVENT_BRANCH_SWITCH_LAST: {
      char name[256];
      copy_text(name, sizeof name, ((const VeskBranchSwitchEventData*)data)->branch_name);
      append(step, "on branch \"%s\"", name);
      break;
    }
    case VESK_EVENT_BRANCH_MERGE_CONFLICT:
      list_path(step, "conflict in", ((const VeskMergePathEventData*)data)->path);
      break;
    case VESK_EVENT_BRANCH_MERGE_START_END:
      step->conflicts = ((const VeskBranchMergeStartEndEventData*)data)->conflicts;
      break;
    case VESK_EVENT_BRANCH_MERGE_RESOLVE_FILE:
      list_path(step, "resolved", ((const VeskMergePathEventData*)data)->path);
      break;
    case VESK_EVENT_FILE_DIFF: {
      const VeskFileDiffEventData* diff = data;
      char text[1024];
      copy_text(text, sizeof text, diff->diff);
      const size_t len = strlen(text);
      if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';
      append(step, "\n%s", text);
      break;
    }
    case VESK_EVENT_FILE_WRITE:
      copy_text(step->written, sizeof step->written, ((const VeskFileWriteEventData*)data)->path);
      break;
    default:
      break;
  }
}

/* Ends the example on the first failed call, with the library's message. */
static void check(Step* step, int32_t code);

static VeskStringView view(const char* text) {
  VeskStringView result = {text, strlen(text)};
  return result;
}

static VeskCommonArgs common_args(void) {
  VeskCommonArgs common;
  memset(&common, 0, sizeof common);
  common.repository_path = view(g_root);
  common.offline = 1;
  return common;
}

static void begin(Step* step, const char* name) {
  memset(step, 0, sizeof *step);
  step->name = name;
}

/* Prints the step's line once its call has succeeded. */
static void finish(Step* step, int32_t code) {
  check(step, code);
  printf("%s%-10s %s\n", step->progress_shown ? "\r\033[K" : "", step->name, step->line);
}

/* `dir`/`name` into `out`; a path that does not fit ends the example. */
static void join_path(char* out, size_t size, const char* dir, const char* name) {
  if ((size_t)snprintf(out, size, "%s/%s", dir, name) >= size) {
    fprintf(stderr, "quickstart: path too long: %s/%s\n", dir, name);
    exit(1);
  }
}

static void write_file(const char* name, const char* text) {
  char path[4096];
  join_path(path, sizeof path, g_root, name);
  FILE* file = fopen(path, "w");
  if (file == NULL || fputs(text, file) < 0 || fclose(file) != 0) {
    fprintf(stderr, "quickstart: cannot write %s\n", path);
    exit(1);
  }
}

static void absolute(char* out, size_t size, const char* name) { join_path(out, size, g_root, name); }

static void create_repository(void) {
  Step step;
  begin(&step, "create");
  VeskCommonArgs common = common_args();
  VeskRepositoryCreateArgs args;
  memset(&args, 0, sizeof args);
  args.repository_url = view("quickstart");
  finish(&step, vesk_repository_create(&common, &args, &step, on_event));
}

static void stage(const char* const* names, size_t count) {
  char paths[8][4096];
  VeskStringView views[8];
  for (size_t i = 0; i < count; ++i) {
    absolute(paths[i], sizeof paths[i], names[i]);
    views[i] = view(paths[i]);
  }
  Step step;
  begin(&step, "stage");
  VeskCommonArgs common = common_args();
  VeskFileStageArgs args;
  memset(&args, 0, sizeof args);
  args.paths.data = views;
  args.paths.len = count;
  finish(&step, vesk_file_stage(&common, &args, &step, on_event));
}

/* A revision as this host keeps it: its signature (the specifier other calls take) and its number. */
typedef struct Revision {
  char signature[65];
  uint64_t number;
} Revision;

/* Commits what is staged; `made`, when given, receives the new revision. */
static void commit(const char* message, Revision* made) {
  Step step;
  begin(&step, "commit");
  VeskCommonArgs common = common_args();
  VeskRevisionCommitArgs args;
  memset(&args, 0, sizeof args);
  args.message = view(message);
  const int32_t code = vesk_revision_commit(&common, &args, &step, on_event);
  append(&step, "revision %llu \"%s\"", (unsigned long long)step.number, message);
  finish(&step, code);
  if (made != NULL) {
    memcpy(made->signature, step.revision, sizeof made->signature);
    made->number = step.number;
  }
}

/* What an asynchronous call shares with the thread waiting for it: set once its end event arrived. */
typedef struct Waiter {
  Step step;
  pthread_mutex_t mutex;
  pthread_cond_t ended;
  int done;
} Waiter;

static void on_async_event(const VeskEvent* event, void* context) {
  Waiter* waiter = context;
  on_event(event, &waiter->step);
  if (vesk_event_type(event) != VESK_EVENT_END) return;
  pthread_mutex_lock(&waiter->mutex);
  waiter->done = 1;
  pthread_cond_signal(&waiter->ended);
  pthread_mutex_unlock(&waiter->mutex);
}

/* The status, through the asynchronous form: the call returns at once and main waits for its end. */
static void status(void) {
  Waiter waiter;
  begin(&waiter.step, "status");
  pthread_mutex_init(&waiter.mutex, NULL);
  pthread_cond_init(&waiter.ended, NULL);
  waiter.done = 0;
  VeskCommonArgs common = common_args();
  VeskRepositoryStatusArgs args;
  memset(&args, 0, sizeof args);
  args.scan = 1;
  vesk_repository_status_async(&common, &args, &waiter, on_async_event);
  pthread_mutex_lock(&waiter.mutex);
  while (!waiter.done) pthread_cond_wait(&waiter.ended, &waiter.mutex);
  pthread_mutex_unlock(&waiter.mutex);
  pthread_cond_destroy(&waiter.ended);
  pthread_mutex_destroy(&waiter.mutex);
  /* The result event comes before the end event. */
  finish(&waiter.step, waiter.step.code);
}

static void history(void) {
  Step step;
  begin(&step, "history");
  g_history = &step;
  VeskCommonArgs common = common_args();
  VeskRevisionHistoryArgs args;
  memset(&args, 0, sizeof args);
  const int32_t code = vesk_revision_history(&common, &args, &step, on_event);
  g_history = NULL;
  finish(&step, code);
}

static void create_branch(const char* name) {
  Step step;
  begin(&step, "branch");
  VeskCommonArgs common = common_args();
  VeskBranchCreateArgs args;
  memset(&args, 0, sizeof args);
  args.branch = view(name);
  finish(&step, vesk_branch_create(&common, &args, &step, on_event));
}

static void switch_branch(const char* name) {
  Step step;
  begin(&step, "switch");
  VeskCommonArgs common = common_args();
  VeskBranchSwitchArgs args;
  memset(&args, 0, sizeof args);
  args.branch = view(name);
  finish(&step, vesk_branch_switch(&common, &args, &step, on_event));
}

/* Merges `branch` into the current branch; returns whether conflicts are left to resolve. */
static int merge(const char* branch, const char* message) {
  Step step;
  begin(&step, "merge");
  VeskCommonArgs common = common_args();
  VeskBranchMergeStartArgs args;
  memset(&args, 0, sizeof args);
  args.branch = view(branch);
  args.message = view(message);
  const int32_t code = vesk_branch_merge_start(&common, &args, &step, on_event);
  if (step.items == 0) {
    append(&step, "\"%s\" merged cleanly: revision %llu \"%s\"", branch, (unsigned long long)step.number, message);
  }
  finish(&step, code);
  return step.conflicts;
}

static void resolve(const char* name) {
  char path[4096];
  absolute(path, sizeof path, name);
  VeskStringView views[1] = {view(path)};
  Step step;
  begin(&step, "resolve");
  VeskCommonArgs common = common_args();
  VeskBranchMergeResolveArgs args;
  args.paths.data = views;
  args.paths.len = 1;
  finish(&step, vesk_branch_merge_resolve(&common, &args, &step, on_event));
}

/* Prints the text diff of `name` from one revision to another. */
static void diff(const char* name, const Revision* from, const Revision* to) {
  char path[4096];
  absolute(path, sizeof path, name);
  VeskStringView views[1] = {view(path)};
  Step step;
  begin(&step, "diff");
  VeskCommonArgs common = common_args();
  VeskFileDiffArgs args;
  memset(&args, 0, sizeof args);
  args.paths.data = views;
  args.paths.len = 1;
  args.source_revision = view(from->signature);
  args.target_revision = view(to->signature);
  args.context_lines = 3;
  append(&step, "%s from revision %llu to revision %llu:", name, (unsigned long long)from->number,
         (unsigned long long)to->number);
  const int32_t code = vesk_file_diff(&common, &args, &step, on_event);
  finish(&step, code);
}

/* Writes `name` as it was in `revision` to a file outside the working tree and prints it. */
static void read_back(const char* name, const Revision* revision) {
  char output[4096];
  join_path(output, sizeof output, g_scratch, "old-revision.txt");
  char path[4096];
  absolute(path, sizeof path, name);
  Step step;
  begin(&step, "read");
  VeskCommonArgs common = common_args();
  VeskFileWriteArgs args;
  memset(&args, 0, sizeof args);
  args.path = view(path);
  args.revision = view(revision->signature);
  args.output = view(output);
  const int32_t code = vesk_file_write(&common, &args, &step, on_event);
  check(&step, code);
  char text[1024] = "";
  FILE* file = fopen(step.written, "r");
  const size_t read = file == NULL ? 0 : fread(text, 1, sizeof text - 1, file);
  if (file != NULL) fclose(file);
  text[read] = '\0';
  printf("%-10s %s as of revision %llu:\n%s", step.name, name, (unsigned long long)revision->number, text);
}

static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
  (void)info;
  (void)flag;
  (void)walk;
  return remove(path);
}

static void clean_up(void) {
  if (g_scratch[0] != '\0') nftw(g_scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

static void check(Step* step, int32_t code) {
  if (code == 0) return;
  if (step->progress_shown) printf("\n");
  fflush(stdout);
  fprintf(stderr, "quickstart: %s failed with code %d: %s\n", step->name, code, step->message);
  vesk_shutdown();
  clean_up();
  exit(1);
}

int main(void) {
  g_terminal = isatty(STDOUT_FILENO);
  printf("libvesk %s\n", vesk_version());
  const char* temp = getenv("TMPDIR") != NULL ? getenv("TMPDIR") : "/tmp";
  join_path(g_scratch, sizeof g_scratch, temp, "vesk-quickstart-XXXXXX");
  if (mkdtemp(g_scratch) == NULL) {
    perror("quickstart: mkdtemp");
    return 1;
  }
  join_path(g_root, sizeof g_root, g_scratch, "project");

  create_repository();
  write_file("notes.txt", "one\ntwo\nthree\n");
  write_file("guide.txt", "How to use the project.\n");
  const char* first[] = {"notes.txt", "guide.txt"};
  stage(first, 2);
  Revision first_revision;
  commit("Add the notes and the guide", &first_revision);

  write_file("notes.txt", "one\ntwo\nthree\nfour\n");
  status();
  const char* notes[] = {"notes.txt"};
  stage(notes, 1);
  Revision second_revision;
  commit("Add a fourth note", &second_revision);
  history();

  create_branch("feature");
  switch_branch("feature");
  write_file("guide.txt", "How to use the project.\nStart with the notes.\n");
  const char* guide[] = {"guide.txt"};
  stage(guide, 1);
  commit("Point the guide at the notes", NULL);
  switch_branch("main");
  merge("feature", "Merge the guide");

  switch_branch("feature");
  write_file("notes.txt", "one\ntwo (from the feature)\nthree\nfour\n");
  stage(notes, 1);
  commit("Reword the second note", NULL);
  switch_branch("main");
  write_file("notes.txt", "one\ntwo (from main)\nthree\nfour\n");
  stage(notes, 1);
  commit("Reword the second note differently", NULL);
  if (merge("feature", "Merge the reworded note")) {
    write_file("notes.txt", "one\ntwo (from main and the feature)\nthree\nfour\n");
    resolve("notes.txt");
    commit("Merge the reworded note", NULL);
  }

  diff("notes.txt", &first_revision, &second_revision);
  read_back("notes.txt", &first_revision);

  vesk_shutdown();
  clean_up();
  return 0;
}
