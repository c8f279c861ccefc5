/* The layout of the shared public records: every size and offset is part of the interface. */
#include <stddef.h>

#include "vesk/vesk.h"

#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
/* offsetof comes from stddef.h and yields a constant expression, which _Static_assert requires. */
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

/* Two 8-byte halves. Records that embed a view depend on this 16-byte size for the offsets of
   their later fields. */
CHECK_SIZE(VeskStringView, 16);
CHECK_OFFSET(VeskStringView, ptr, 0);
CHECK_OFFSET(VeskStringView, len, 8);

CHECK_SIZE(VeskArray, 16);
CHECK_OFFSET(VeskArray, data, 0);
CHECK_OFFSET(VeskArray, len, 8);

CHECK_SIZE(VeskEvent, 280);
/* Here type is a field name; it replaces only the macro's field parameter and is not substituted
   again. */
CHECK_OFFSET(VeskEvent, type, 0);
/* data starts at 8, which leaves 272 of the 280 bytes for it. */
CHECK_OFFSET(VeskEvent, data, 8);

CHECK_SIZE(VeskCommonArgs, 120);
CHECK_OFFSET(VeskCommonArgs, repository_path, 0);
CHECK_OFFSET(VeskCommonArgs, call_id, 16);
CHECK_OFFSET(VeskCommonArgs, identity, 32);
CHECK_OFFSET(VeskCommonArgs, skip_filters, 48);
CHECK_OFFSET(VeskCommonArgs, offline, 49);
CHECK_OFFSET(VeskCommonArgs, local, 50);
CHECK_OFFSET(VeskCommonArgs, remote, 51);
CHECK_OFFSET(VeskCommonArgs, dry_run, 52);
/* reserved1 covers the bytes from 53 up to connection_option at 56, so the gap is a named field
   and not silent padding. */
CHECK_OFFSET(VeskCommonArgs, reserved1, 53);
CHECK_OFFSET(VeskCommonArgs, connection_option, 56);
CHECK_OFFSET(VeskCommonArgs, search_limit, 60);
CHECK_OFFSET(VeskCommonArgs, search_nearest, 64);
CHECK_OFFSET(VeskCommonArgs, unbounded_cache, 65);
CHECK_OFFSET(VeskCommonArgs, private_stores, 66);
/* The flags before it start at 64, 65 and 66; 72 is the next multiple of 8. */
CHECK_OFFSET(VeskCommonArgs, file_parallel_count_limit, 72);
CHECK_OFFSET(VeskCommonArgs, reserved2, 80);
CHECK_OFFSET(VeskCommonArgs, compress_task_limit, 88);
CHECK_OFFSET(VeskCommonArgs, periodic_task, 96);
CHECK_OFFSET(VeskCommonArgs, periodic_interval, 104);
CHECK_OFFSET(VeskCommonArgs, repository_task_flag, 112);
/* Runs from 113 to the end at 120, 7 bytes. */
CHECK_OFFSET(VeskCommonArgs, reserved3, 113);

CHECK_SIZE(VeskStringViewArray, 16);
CHECK_OFFSET(VeskStringViewArray, data, 0);
CHECK_OFFSET(VeskStringViewArray, len, 8);

CHECK_SIZE(VeskU32Array, 16);
CHECK_OFFSET(VeskU32Array, data, 0);
CHECK_OFFSET(VeskU32Array, len, 8);

CHECK_SIZE(VeskCString, 16);
CHECK_OFFSET(VeskCString, ptr, 0);
CHECK_OFFSET(VeskCString, len, 8);

CHECK_SIZE(VeskCStringArray, 16);
CHECK_OFFSET(VeskCStringArray, data, 0);
CHECK_OFFSET(VeskCStringArray, len, 8);

CHECK_SIZE(VeskIdArray, 16);
CHECK_OFFSET(VeskIdArray, data, 0);
CHECK_OFFSET(VeskIdArray, len, 8);

/* Identifiers and addresses are plain bytes: alignment 1, so they sit anywhere in a record. */
CHECK_SIZE(VeskId, 16);
CHECK_ALIGN(VeskId, 1);
CHECK_SIZE(VeskAddress, 32);
CHECK_ALIGN(VeskAddress, 1);
CHECK_SIZE(VeskAddressWithId, 48);
CHECK_ALIGN(VeskAddressWithId, 1);
CHECK_OFFSET(VeskAddressWithId, address, 0);
/* 32 address bytes and 16 id bytes make 48, with no padding at alignment 1. */
CHECK_OFFSET(VeskAddressWithId, id, 32);

/* 280 is 35 * 8, so events placed in an array all stay aligned. */
CHECK_ALIGN(VeskEvent, 8);
