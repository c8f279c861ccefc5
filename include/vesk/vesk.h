/* The public interface of libvesk. Include this header; it includes the rest. */
#ifndef VESK_VESK_H
#define VESK_VESK_H

#include "vesk/common.h"
#include "vesk/process.h"

#endif /* VESK_VESK_H */
