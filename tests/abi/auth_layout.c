/* Layout of the auth records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

/* The checks run at compile time: a layout change stops the build with a message such as
   "VeskAuthListArgs size", and no test code has to run. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

/* Alignment 1 calls for no tail padding, so the 8 bytes do not come from rounding up a lone flag. */
CHECK_SIZE(VeskAuthClearArgs, 8);
CHECK_ALIGN(VeskAuthClearArgs, 1);
CHECK_OFFSET(VeskAuthClearArgs, clear_flag, 0);

CHECK_SIZE(VeskAuthListArgs, 8);
CHECK_ALIGN(VeskAuthListArgs, 1);
CHECK_OFFSET(VeskAuthListArgs, list_flag, 0);

/* Two 16-byte slots put local_flag at 32; alignment 8 then rounds the size up to 40. */
CHECK_SIZE(VeskAuthLocalUserInfoArgs, 40);
CHECK_ALIGN(VeskAuthLocalUserInfoArgs, 8);
CHECK_OFFSET(VeskAuthLocalUserInfoArgs, lookup_text, 0);
CHECK_OFFSET(VeskAuthLocalUserInfoArgs, user_ids, 16);
CHECK_OFFSET(VeskAuthLocalUserInfoArgs, local_flag, 32);

CHECK_SIZE(VeskAuthLoginInteractiveArgs, 24);
CHECK_ALIGN(VeskAuthLoginInteractiveArgs, 8);
CHECK_OFFSET(VeskAuthLoginInteractiveArgs, remote_url, 0);
CHECK_OFFSET(VeskAuthLoginInteractiveArgs, no_browser, 16);

CHECK_SIZE(VeskAuthLoginWithTokenArgs, 64);
CHECK_ALIGN(VeskAuthLoginWithTokenArgs, 8);
CHECK_OFFSET(VeskAuthLoginWithTokenArgs, remote_url, 0);
CHECK_OFFSET(VeskAuthLoginWithTokenArgs, auth_url, 16);
CHECK_OFFSET(VeskAuthLoginWithTokenArgs, token, 32);
/* The 16 bytes from 48 to the end at 64 belong to token_kind and whatever follows it. */
CHECK_OFFSET(VeskAuthLoginWithTokenArgs, token_kind, 48);

/* Three slots of 16 bytes fill the record exactly, 3 * 16 = 48. */
CHECK_SIZE(VeskAuthLogoutArgs, 48);
CHECK_ALIGN(VeskAuthLogoutArgs, 8);
CHECK_OFFSET(VeskAuthLogoutArgs, first_text, 0);
CHECK_OFFSET(VeskAuthLogoutArgs, second_text, 16);
CHECK_OFFSET(VeskAuthLogoutArgs, third_text, 32);

CHECK_SIZE(VeskAuthUserInfoArgs, 16);
CHECK_ALIGN(VeskAuthUserInfoArgs, 8);
CHECK_OFFSET(VeskAuthUserInfoArgs, user_ids, 0);
