#pragma once

// Runs a call on a thread with a small stack, so that code which recurses per input byte fails in
// a test the way it would on a worker thread with little stack, instead of passing on the main
// thread's 8 MiB.

#include <cstddef>
#include <functional>

namespace testsupport {

// Calls `fn` on a new thread whose stack is `stack_bytes` long and waits for it; an exception
// thrown by `fn` is thrown again here.
void on_small_stack(const std::function<void()>& fn, std::size_t stack_bytes = 1 << 20);

}  // namespace testsupport
