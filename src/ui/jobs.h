// The job service: a window hands a slow processing call to Qt's application-wide thread pool and
// gets its answer, failure, progress and notes back as queued signals on the interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ui::jobs {

// What the service offers a processing function that asks for it. A function asks by taking one
// `const Extras&` as its last parameter; a function that does not is called with its own
// arguments alone. All three members are always set when the function receives the object.
struct Extras {
  // Reports the amount done and the total (emits `progress`).
  std::function<void(std::int64_t done, std::int64_t total)> on_progress;
  // Reports a stage note for the operator (emits `note`).
  std::function<void(const std::string& text)> on_note;
  // The job's cancel flag at the moment of the call.
  std::function<bool()> should_stop;
};

// The sentence a job that ran out of memory fails with (no error code).
inline constexpr const char* OUT_OF_MEMORY =
    "This computer ran out of memory. Close other programs and try again.";

namespace detail {

// A job's result on its way to the interface thread: the value itself, moved, never copied.
using Payload = std::shared_ptr<void>;

// The signal carrier of one job: made on the interface thread with no parent, so that emissions
// from the pool thread arrive queued. `done`, `failed` and `stopped` are the end signals; a job
// emits exactly one of them, once, last.
class Signals : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void done(ui::jobs::detail::Payload result);
  void failed(const QString& text);
  void stopped();
  void progress(qint64 done, qint64 total);
  void note(const QString& text);
};

}  // namespace detail

// One call of one processing function, run once on a pool thread. A caller may keep the
// shared handle to cancel the job later, or drop it: the service keeps the job alive until its
// end signal has been delivered.
class Job : public QRunnable {
 public:
  // The body gets the job; it calls the function and emits through emit_*().
  using Body = std::function<void(Job&)>;
  Job(std::string name, Body body);
  ~Job() override;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Asks the job to stop: sets the cancel flag and nothing else. A function that takes the
  // extras may obey; one that returns normally while the flag is set ends with `stopped`.
  void cancel() { cancelled_.store(true); }
  // True once cancel() was called.
  bool cancelled() const { return cancelled_.load(); }
  // The name in the job's log lines ("job" when none was given).
  const std::string& name() const { return name_; }
  // The carrier, for connecting; null once it is gone.
  detail::Signals* carrier() const { return carrier_.data(); }

  // The job's body; the pool calls it once.
  void run() override;

  // Emissions of the body, each dropped silently when the carrier is gone.
  void emit_done(detail::Payload result);
  void emit_failed(const QString& text);
  void emit_stopped();
  void emit_progress(std::int64_t done, std::int64_t total);
  void emit_note(const QString& text);
  // The extras bound to this job.
  Extras extras();

  // Runs the function's failure through the logging and the operator's sentence and emits
  // `failed`; call it inside a catch block.
  void fail_with_current_exception();

 private:
  std::string name_;
  Body body_;
  QPointer<detail::Signals> carrier_;
  std::atomic<bool> cancelled_{false};
};

using JobPtr = std::shared_ptr<Job>;

// What the caller wants done with a job's outcome; every member may be left empty. All run on
// the interface thread, and only while the run's context object lives.
template <class R>
struct Handlers {
  std::function<void(R)> on_done{};  // the result, moved in
  std::function<void(const QString&)> on_fail{};
  std::function<void(std::int64_t done, std::int64_t total)> on_progress{};
  std::function<void(const QString&)> on_note{};
  std::function<void()> on_stop{};
};
template <>
struct Handlers<void> {
  std::function<void()> on_done{};  // a function that returns nothing
  std::function<void(const QString&)> on_fail{};
  std::function<void(std::int64_t done, std::int64_t total)> on_progress{};
  std::function<void(const QString&)> on_note{};
  std::function<void()> on_stop{};
};

namespace detail {

// Whether the function takes the extras after its arguments. A function that can be called both
// with and without them (a catch-all parameter list) says nothing about its parameters and gets
// none, as does one that can only be called without them.
template <class Fn, class... Args>
inline constexpr bool takes_extras =
    std::is_invocable_v<Fn&, Args&..., const Extras&> && !std::is_invocable_v<Fn&, Args&...>;

template <class Fn, class... Args>
struct result_of {
  using type = std::conditional_t<takes_extras<Fn, Args...>,
                                  std::invoke_result<Fn&, Args&..., const Extras&>,
                                  std::invoke_result<Fn&, Args&...>>::type;
};

// The jobs in flight (interface thread only): what keeps a dropped job alive.
void enter(const JobPtr& job);
void forget(const Job* job);
// How many jobs are in flight now.
std::size_t in_flight();
// Hands the job to the global pool.
void start(const JobPtr& job);
// Connects the caller's handlers and the clean-up of the in-flight set to the carrier.
void connect_common(Job& job, QObject* context, const std::function<void(const QString&)>& on_fail,
                    const std::function<void(std::int64_t, std::int64_t)>& on_progress,
                    const std::function<void(const QString&)>& on_note,
                    const std::function<void()>& on_stop);
void connect_done(Job& job, QObject* context, std::function<void(Payload&)> on_done);
// Destroys a job's carrier at once (for tests of the application's teardown).
void drop_carrier(Job& job);

}  // namespace detail

// Starts `fn(args..., [extras])` on the global pool and returns the job, already started. Call it
// on the interface thread. `context` is the object the handlers belong to (a window): once it is
// destroyed, nothing more reaches them. `name` appears in the job's log lines ("job" when
// empty). The arguments are captured by value and handed to the function as they are.
template <class Fn, class... Args>
JobPtr run(
    QObject* context, std::string name, Fn fn, std::tuple<Args...> args,
    std::type_identity_t<Handlers<typename detail::result_of<Fn, Args...>::type>> handlers = {}) {
  using R = typename detail::result_of<Fn, Args...>::type;
  Job::Body body = [fn = std::move(fn), args = std::move(args)](Job& job) mutable {
    auto call = [&]() -> decltype(auto) {
      if constexpr (detail::takes_extras<Fn, Args...>) {
        const Extras extras = job.extras();
        return std::apply([&](auto&... a) -> R { return fn(a..., extras); }, args);
      } else {
        return std::apply([&](auto&... a) -> R { return fn(a...); }, args);
      }
    };
    try {
      if constexpr (std::is_void_v<R>) {
        call();
        if (job.cancelled()) {
          job.emit_stopped();
        } else {
          job.emit_done(nullptr);
        }
      } else {
        auto result = std::make_shared<std::decay_t<R>>(call());
        if (job.cancelled()) {
          result.reset();
          job.emit_stopped();
        } else {
          job.emit_done(std::move(result));
        }
      }
    } catch (...) {
      job.fail_with_current_exception();
    }
  };
  auto job = std::make_shared<Job>(std::move(name), std::move(body));
  detail::enter(job);
  if (handlers.on_done) {
    if constexpr (std::is_void_v<R>) {
      detail::connect_done(*job, context,
                           [f = std::move(handlers.on_done)](detail::Payload&) { f(); });
    } else {
      detail::connect_done(*job, context, [f = std::move(handlers.on_done)](detail::Payload& p) {
        f(std::move(*static_cast<std::decay_t<R>*>(p.get())));
      });
    }
  } else {
    detail::connect_done(*job, context, {});
  }
  detail::connect_common(*job, context, handlers.on_fail, handlers.on_progress, handlers.on_note,
                         handlers.on_stop);
  detail::start(job);
  return job;
}

// The same for a function without arguments of its own.
template <class Fn>
JobPtr run(QObject* context, std::string name, Fn fn,
           std::type_identity_t<Handlers<typename detail::result_of<Fn>::type>> handlers = {}) {
  return run(context, std::move(name), std::move(fn), std::tuple<>{}, std::move(handlers));
}

}  // namespace ui::jobs
