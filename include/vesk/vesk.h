/* The public interface of libvesk. Include this header; it includes the rest. */
#ifndef VESK_VESK_H
#define VESK_VESK_H

#include "vesk/common.h"
#include "vesk/process.h"

#include "vesk/metadata.h"
#include "vesk/result.h"
#include "vesk/events.h"

#include "vesk/auth.h"
#include "vesk/branch.h"
#include "vesk/file.h"
#include "vesk/file_dependency.h"
#include "vesk/layer.h"
#include "vesk/link.h"
#include "vesk/lock.h"
#include "vesk/notification.h"
#include "vesk/repository.h"
#include "vesk/revision.h"
#include "vesk/revision_tree.h"
#include "vesk/service.h"
#include "vesk/shared_store.h"
#include "vesk/storage.h"
#include "vesk/operations.h"
#include "vesk/log.h"

#endif /* VESK_VESK_H */
