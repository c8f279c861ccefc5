/* Notifications: the server's notifications for a repository, delivered as events.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_NOTIFICATION_H
#define VESK_NOTIFICATION_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** `vesk_notification_subscribe` and `vesk_notification_subscribe_async` take no arguments of their
 *  own: the record is never read and NULL may be passed. In C the type is left incomplete; C++ sees
 *  an empty struct. */
#ifdef __cplusplus
struct VeskNotificationSubscribeArgs {};
#else
typedef struct VeskNotificationSubscribeArgs VeskNotificationSubscribeArgs;
#endif

/** `vesk_notification_unsubscribe` and `vesk_notification_unsubscribe_async` take no arguments of
 *  their own: the record is never read and NULL may be passed. In C the type is left incomplete;
 *  C++ sees an empty struct. */
#ifdef __cplusplus
struct VeskNotificationUnsubscribeArgs {};
#else
typedef struct VeskNotificationUnsubscribeArgs VeskNotificationUnsubscribeArgs;
#endif

#ifdef __cplusplus
}
#endif

#endif /* VESK_NOTIFICATION_H */
