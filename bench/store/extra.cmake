# The store benchmark compares with RocksDB, which scripts/bench installs.
find_path(VESK_ROCKSDB_INCLUDE rocksdb/db.h REQUIRED)
find_library(VESK_ROCKSDB_LIBRARY rocksdb REQUIRED)
target_include_directories(vesk_bench_store SYSTEM PRIVATE ${VESK_ROCKSDB_INCLUDE})
target_link_libraries(vesk_bench_store PRIVATE ${VESK_ROCKSDB_LIBRARY})
