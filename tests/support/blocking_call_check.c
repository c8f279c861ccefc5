// The check that no runtime worker makes a blocking file-system call, in every test process. The C
// library's file-system functions are defined here, in the test executable, so that they come before
// the C library's (and the sanitizers' wrappers of some of them) for every caller: the library's code,
// linked in or loaded as libvesk.so, the C++ library's file-system and stream code, and the tests'
// own. Each asks the library whether the calling thread may make the call (the worker mark in
// base/runtime/worker_mark.h), reports a call it forbids (blocking_call_report.cpp), and passes the
// call on to the definition that follows. A call on a descriptor counts only where the descriptor is
// a file, a directory or a block device: workers read and write sockets, pipes and event counters.
// Builds whose library lacks the hook (VESK_BLOCKING_CHECK off) check nothing.
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

// The definitions are exported, whatever the build's default visibility.
#pragma GCC visibility push(default)

extern int vesk_test_blocking_call_forbidden(const char* function) __attribute__((weak));
void vesk_test_report_blocking_call(const char* function);

// Set while a report runs: what the report itself calls is not checked.
static _Thread_local int reporting;

static int forbidden(const char* function) {
  return vesk_test_blocking_call_forbidden != NULL && !reporting && vesk_test_blocking_call_forbidden(function);
}

static void report(const char* function) {
  reporting = 1;
  vesk_test_report_blocking_call(function);
  reporting = 0;
}

// Asks the kernel directly, so that the check makes no call it would check itself.
static int on_file_system(int fd) {
  struct stat status;
  if (syscall(SYS_fstat, fd, &status) != 0) return 0;
  return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISBLK(status.st_mode);
}

static void check_path_call(const char* function) {
  if (forbidden(function)) report(function);
}

static void check_descriptor_call(const char* function, int fd) {
  if (forbidden(function) && on_file_system(fd)) report(function);
}

// The definition that this one hides, looked up once.
static void* next_definition(const char* name, void** slot) {
  void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    if (found == NULL) abort();
    __atomic_store_n(slot, found, __ATOMIC_RELEASE);
  }
  return found;
}

// Marks a definition that the test executables export (CMake lists the names from this file), so
// that the shared libraries' calls reach it too.
#define CHECKED(name) name

#define NEXT(name) ((__typeof__(&name))next_definition(#name, &next_##name))

// `name` checked as a call on a path, reported as `function`.
#define PATH_CALL(ret, name, function, params, args) \
  static void* next_##name;                          \
  ret name params {                                  \
    check_path_call(function);                       \
    return NEXT(name) args;                          \
  }

// `name` checked as a call on the descriptor `fd`, reported as `function`.
#define DESCRIPTOR_CALL(ret, name, function, fd, params, args) \
  static void* next_##name;                                    \
  ret name params {                                            \
    check_descriptor_call(function, fd);                       \
    return NEXT(name) args;                                    \
  }

// The opening calls take a mode only when they may create the file.
static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

static void* next_open;
int CHECKED(open)(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  check_path_call("open");
  return NEXT(open)(path, flags, mode);
}

static void* next_open64;
int CHECKED(open64)(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  check_path_call("open");
  return NEXT(open64)(path, flags, mode);
}

static void* next_openat;
int CHECKED(openat)(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  check_path_call("openat");
  return NEXT(openat)(dir, path, flags, mode);
}

static void* next_openat64;
int CHECKED(openat64)(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  check_path_call("openat");
  return NEXT(openat64)(dir, path, flags, mode);
}

// A lock request that waits for another holder, the only kind that blocks.
static int waits_for_lock(int command) { return command == F_SETLKW || command == F_OFD_SETLKW; }

static void* next_fcntl;
int CHECKED(fcntl)(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (waits_for_lock(command)) check_path_call("fcntl");
  return NEXT(fcntl)(fd, command, argument);
}

static void* next_fcntl64;
int CHECKED(fcntl64)(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (waits_for_lock(command)) check_path_call("fcntl");
  return NEXT(fcntl64)(fd, command, argument);
}

static void* next_flock;
int CHECKED(flock)(int fd, int operation) {
  if ((operation & LOCK_NB) == 0 && (operation & LOCK_UN) == 0) check_path_call("flock");
  return NEXT(flock)(fd, operation);
}

PATH_CALL(int, creat, "open", (const char* path, mode_t mode), (path, mode))
PATH_CALL(int, creat64, "open", (const char* path, mode_t mode), (path, mode))
PATH_CALL(FILE*, fopen, "fopen", (const char* path, const char* mode), (path, mode))
PATH_CALL(FILE*, fopen64, "fopen", (const char* path, const char* mode), (path, mode))
PATH_CALL(int, stat, "stat", (const char* path, struct stat* status), (path, status))
PATH_CALL(int, stat64, "stat", (const char* path, struct stat64* status), (path, status))
PATH_CALL(int, lstat, "lstat", (const char* path, struct stat* status), (path, status))
PATH_CALL(int, lstat64, "lstat", (const char* path, struct stat64* status), (path, status))
PATH_CALL(int, fstatat, "fstatat", (int dir, const char* path, struct stat* status, int flags),
          (dir, path, status, flags))
PATH_CALL(int, fstatat64, "fstatat", (int dir, const char* path, struct stat64* status, int flags),
          (dir, path, status, flags))
PATH_CALL(int, statx, "statx", (int dir, const char* path, int flags, unsigned mask, struct statx* status),
          (dir, path, flags, mask, status))
PATH_CALL(int, access, "access", (const char* path, int mode), (path, mode))
PATH_CALL(int, faccessat, "access", (int dir, const char* path, int mode, int flags), (dir, path, mode, flags))
PATH_CALL(int, rename, "rename", (const char* from, const char* to), (from, to))
PATH_CALL(int, renameat, "rename", (int from_dir, const char* from, int to_dir, const char* to),
          (from_dir, from, to_dir, to))
PATH_CALL(int, renameat2, "rename",
          (int from_dir, const char* from, int to_dir, const char* to, unsigned flags),
          (from_dir, from, to_dir, to, flags))
PATH_CALL(int, unlink, "unlink", (const char* path), (path))
PATH_CALL(int, unlinkat, "unlink", (int dir, const char* path, int flags), (dir, path, flags))
PATH_CALL(int, mkdir, "mkdir", (const char* path, mode_t mode), (path, mode))
PATH_CALL(int, mkdirat, "mkdir", (int dir, const char* path, mode_t mode), (dir, path, mode))
PATH_CALL(int, rmdir, "rmdir", (const char* path), (path))
PATH_CALL(int, link, "link", (const char* from, const char* to), (from, to))
PATH_CALL(int, linkat, "link", (int from_dir, const char* from, int to_dir, const char* to, int flags),
          (from_dir, from, to_dir, to, flags))
PATH_CALL(int, symlink, "symlink", (const char* target, const char* path), (target, path))
PATH_CALL(int, symlinkat, "symlink", (const char* target, int dir, const char* path), (target, dir, path))
PATH_CALL(ssize_t, readlink, "readlink", (const char* path, char* buffer, size_t size), (path, buffer, size))
PATH_CALL(ssize_t, readlinkat, "readlink", (int dir, const char* path, char* buffer, size_t size),
          (dir, path, buffer, size))
PATH_CALL(int, truncate, "truncate", (const char* path, off_t size), (path, size))
PATH_CALL(int, truncate64, "truncate", (const char* path, off64_t size), (path, size))
PATH_CALL(int, chmod, "chmod", (const char* path, mode_t mode), (path, mode))
PATH_CALL(int, utimensat, "utimensat", (int dir, const char* path, const struct timespec times[2], int flags),
          (dir, path, times, flags))
PATH_CALL(char*, realpath, "realpath", (const char* path, char* resolved), (path, resolved))
PATH_CALL(DIR*, opendir, "opendir", (const char* path), (path))
PATH_CALL(struct dirent*, readdir, "readdir", (DIR * dir), (dir))
PATH_CALL(struct dirent64*, readdir64, "readdir", (DIR * dir), (dir))

DESCRIPTOR_CALL(ssize_t, read, "read", fd, (int fd, void* buffer, size_t size), (fd, buffer, size))
DESCRIPTOR_CALL(ssize_t, write, "write", fd, (int fd, const void* buffer, size_t size), (fd, buffer, size))
DESCRIPTOR_CALL(ssize_t, pread, "pread", fd, (int fd, void* buffer, size_t size, off_t at), (fd, buffer, size, at))
DESCRIPTOR_CALL(ssize_t, pread64, "pread", fd, (int fd, void* buffer, size_t size, off64_t at),
                (fd, buffer, size, at))
DESCRIPTOR_CALL(ssize_t, pwrite, "pwrite", fd, (int fd, const void* buffer, size_t size, off_t at),
                (fd, buffer, size, at))
DESCRIPTOR_CALL(ssize_t, pwrite64, "pwrite", fd, (int fd, const void* buffer, size_t size, off64_t at),
                (fd, buffer, size, at))
DESCRIPTOR_CALL(ssize_t, readv, "readv", fd, (int fd, const struct iovec* parts, int count), (fd, parts, count))
DESCRIPTOR_CALL(ssize_t, writev, "writev", fd, (int fd, const struct iovec* parts, int count), (fd, parts, count))
DESCRIPTOR_CALL(ssize_t, preadv, "preadv", fd, (int fd, const struct iovec* parts, int count, off_t at),
                (fd, parts, count, at))
DESCRIPTOR_CALL(ssize_t, preadv64, "preadv", fd, (int fd, const struct iovec* parts, int count, off64_t at),
                (fd, parts, count, at))
DESCRIPTOR_CALL(ssize_t, preadv2, "preadv2", fd,
                (int fd, const struct iovec* parts, int count, off_t at, int flags), (fd, parts, count, at, flags))
DESCRIPTOR_CALL(ssize_t, preadv64v2, "preadv2", fd,
                (int fd, const struct iovec* parts, int count, off64_t at, int flags),
                (fd, parts, count, at, flags))
DESCRIPTOR_CALL(ssize_t, pwritev, "pwritev", fd, (int fd, const struct iovec* parts, int count, off_t at),
                (fd, parts, count, at))
DESCRIPTOR_CALL(ssize_t, pwritev64, "pwritev", fd, (int fd, const struct iovec* parts, int count, off64_t at),
                (fd, parts, count, at))
DESCRIPTOR_CALL(ssize_t, pwritev2, "pwritev2", fd,
                (int fd, const struct iovec* parts, int count, off_t at, int flags), (fd, parts, count, at, flags))
DESCRIPTOR_CALL(ssize_t, pwritev64v2, "pwritev2", fd,
                (int fd, const struct iovec* parts, int count, off64_t at, int flags),
                (fd, parts, count, at, flags))
DESCRIPTOR_CALL(int, fstat, "fstat", fd, (int fd, struct stat* status), (fd, status))
DESCRIPTOR_CALL(int, fstat64, "fstat", fd, (int fd, struct stat64* status), (fd, status))
DESCRIPTOR_CALL(int, fsync, "fsync", fd, (int fd), (fd))
DESCRIPTOR_CALL(int, fdatasync, "fdatasync", fd, (int fd), (fd))
DESCRIPTOR_CALL(int, syncfs, "syncfs", fd, (int fd), (fd))
DESCRIPTOR_CALL(int, sync_file_range, "sync_file_range", fd, (int fd, off64_t at, off64_t size, unsigned flags),
                (fd, at, size, flags))
DESCRIPTOR_CALL(int, ftruncate, "ftruncate", fd, (int fd, off_t size), (fd, size))
DESCRIPTOR_CALL(int, ftruncate64, "ftruncate", fd, (int fd, off64_t size), (fd, size))
DESCRIPTOR_CALL(int, fallocate, "fallocate", fd, (int fd, int mode, off_t at, off_t size), (fd, mode, at, size))
DESCRIPTOR_CALL(int, fallocate64, "fallocate", fd, (int fd, int mode, off64_t at, off64_t size),
                (fd, mode, at, size))
DESCRIPTOR_CALL(int, posix_fallocate, "posix_fallocate", fd, (int fd, off_t at, off_t size), (fd, at, size))
DESCRIPTOR_CALL(int, posix_fallocate64, "posix_fallocate", fd, (int fd, off64_t at, off64_t size), (fd, at, size))
DESCRIPTOR_CALL(ssize_t, copy_file_range, "copy_file_range", from,
                (int from, off64_t* from_at, int to, off64_t* to_at, size_t size, unsigned flags),
                (from, from_at, to, to_at, size, flags))
DESCRIPTOR_CALL(ssize_t, sendfile, "sendfile", from, (int to, int from, off_t* at, size_t size), (to, from, at, size))
DESCRIPTOR_CALL(ssize_t, sendfile64, "sendfile", from, (int to, int from, off64_t* at, size_t size),
                (to, from, at, size))
DESCRIPTOR_CALL(ssize_t, getdents64, "getdents64", fd, (int fd, void* buffer, size_t size), (fd, buffer, size))
DESCRIPTOR_CALL(DIR*, fdopendir, "fdopendir", fd, (int fd), (fd))
DESCRIPTOR_CALL(size_t, fread, "fread", fileno(stream), (void* buffer, size_t size, size_t count, FILE* stream),
                (buffer, size, count, stream))
DESCRIPTOR_CALL(size_t, fwrite, "fwrite", fileno(stream),
                (const void* buffer, size_t size, size_t count, FILE* stream), (buffer, size, count, stream))

#pragma GCC visibility pop
