#include "support/small_stack.h"

#include <pthread.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

struct Call {
  const std::function<void()>* fn;
  std::exception_ptr failure;
};

void* run(void* arg) {
  auto* call = static_cast<Call*>(arg);
  try {
    (*call->fn)();
  } catch (...) {
    call->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void on_small_stack(const std::function<void()>& fn, std::size_t stack_bytes) {
  Call call{&fn, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, run, &call);
  pthread_attr_destroy(&attr);
  if (err != 0) throw std::runtime_error("cannot start a thread: error " + std::to_string(err));
  pthread_join(thread, nullptr);
  if (call.failure) std::rethrow_exception(call.failure);
}

}  // namespace testsupport
