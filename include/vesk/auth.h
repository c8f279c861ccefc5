/* Authentication: stored user tokens, login and user information.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_AUTH_H
#define VESK_AUTH_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_auth_clear` and `vesk_auth_clear_async`. */
typedef struct VeskAuthClearArgs {
  uint8_t clear_flag;  /**< switch of the clear operation */
  uint8_t padding0[7];
} VeskAuthClearArgs;

/** Arguments of `vesk_auth_list` and `vesk_auth_list_async`. */
typedef struct VeskAuthListArgs {
  uint8_t list_flag;   /**< switch of the list operation */
  uint8_t padding0[7];
} VeskAuthListArgs;

/** Arguments of `vesk_auth_local_user_info` and `vesk_auth_local_user_info_async`. */
typedef struct VeskAuthLocalUserInfoArgs {
  VeskStringView lookup_text;   /**< text to look the user up by */
  VeskStringViewArray user_ids; /**< user ids to report on */
  uint8_t local_flag;           /**< switch of the local lookup */
  uint8_t padding0[7];
} VeskAuthLocalUserInfoArgs;

/** Arguments of `vesk_auth_login_interactive` and `vesk_auth_login_interactive_async`. */
typedef struct VeskAuthLoginInteractiveArgs {
  VeskStringView remote_url; /**< the remote to log in to */
  uint8_t no_browser;        /**< do not open the login page in a browser */
  uint8_t padding0[7];
} VeskAuthLoginInteractiveArgs;

/** Arguments of `vesk_auth_login_with_token` and `vesk_auth_login_with_token_async`.
 *  The token never appears in a log line. */
typedef struct VeskAuthLoginWithTokenArgs {
  VeskStringView remote_url; /**< the remote to authenticate against */
  VeskStringView auth_url;   /**< an explicit authentication URL; empty: the one the server names */
  VeskStringView token;      /**< the token to store; never logged */
  /** "vesk": a user token of this system, verified directly; anything else: a token of another identity
   *  provider, exchanged for a user token first */
  VeskStringView token_kind;
} VeskAuthLoginWithTokenArgs;

/** Arguments of `vesk_auth_logout` and `vesk_auth_logout_async`.
 *  Two of the three texts, joined by "/", name the stored token to remove. */
typedef struct VeskAuthLogoutArgs {
  VeskStringView first_text;  /**< first part of the identity to log out */
  VeskStringView second_text; /**< second part of the identity to log out */
  VeskStringView third_text;  /**< third part of the identity to log out */
} VeskAuthLogoutArgs;

/** Arguments of `vesk_auth_user_info` and `vesk_auth_user_info_async`. */
typedef struct VeskAuthUserInfoArgs {
  VeskStringViewArray user_ids; /**< the users to look up */
} VeskAuthUserInfoArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_AUTH_H */
