// The storage test doubles (in-memory remote storage service and store), built into this test
// program as well.
#include "storage/write/support/memory_store.cpp"
