// What libvesk.so hands to its remote module (the units that speak gRPC and protobuf, which the
// library loads the first time a call needs a server): a class or function marked here is exported
// under its C++ name for that module alone. It is no part of the C interface, and the module is
// built with the library from the same sources; everything else stays hidden.
#pragma once

#define VESK_MODULE_API __attribute__((visibility("default")))
