#pragma once

// g++ 12 falsely reports asio coroutines as freeing their frame with a mismatched function
// (-Wmismatched-new-delete, at the coroutine's closing brace) in optimised builds. asio gives its
// frames a class `operator new` and `operator delete` that keep a freed frame for the thread's next
// one and otherwise call the global `operator new` and `operator delete`, a matching pair. g++ 12
// inlines the class `operator new` into the coroutine's entry, down to the global `operator new` in
// it, but calls the class `operator delete` out of line on the path that frees the frame when the
// entry throws, and then pairs the global `operator new` with the class `operator delete` as if
// one had allocated what the other frees.
//
// A source file whose coroutines draw the report puts VESK_FRAME_WARNING_OFF after its includes and
// VESK_FRAME_WARNING_ON at its end: between them that one warning is off, with g++ 12 only. The
// pair keeps the warning on for the rest of a unity batch, and for any other compiler.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define VESK_FRAME_WARNING_OFF \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define VESK_FRAME_WARNING_ON _Pragma("GCC diagnostic pop")
#else
#define VESK_FRAME_WARNING_OFF
#define VESK_FRAME_WARNING_ON
#endif
