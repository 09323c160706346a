// The job service's non-template half: the job object, its emissions, failures and the set of
// jobs in flight.

#include "ui/jobs.h"

#include <QThreadPool>
#include <exception>
#include <new>
#include <unordered_map>

#include "core/errors.h"
#include "core/log.h"
#include "core/usage.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace ui::jobs {

namespace {

// Work goes to the pool, and answers come back, through Qt's own locks, which a build checked by
// ThreadSanitizer cannot see into: such a build is told of each hand-over here, so that it
// reports only what is really unordered.
#if defined(__SANITIZE_THREAD__)
char handoff;
void handed() { __tsan_release(&handoff); }
void taken() { __tsan_acquire(&handoff); }
#else
void handed() {}
void taken() {}
#endif

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.jobs");
  return logger;
}

// A failed job counts once, with its kind of failure. Counting never fails the job.
void count_failure(std::exception_ptr failure) {
  core::usage::add("job_failed");
  core::usage::add_error(failure);
}

// Jobs in flight, keyed by address; touched on the interface thread only.
std::unordered_map<const Job*, JobPtr>& running() {
  static std::unordered_map<const Job*, JobPtr> jobs;
  return jobs;
}

// Runs the job and then lets go of it on the pool thread; the job itself is not handed to the
// pool, so the pool never touches a job that the interface thread has already released.
class Runner : public QRunnable {
 public:
  explicit Runner(JobPtr job) : job_(std::move(job)) { setAutoDelete(true); }
  void run() override {
    taken();
    job_->run();
    job_.reset();
  }

 private:
  JobPtr job_;
};

bool out_of_memory(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const core::errors::MemoryError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Runs one of the caller's handlers; a failure in it is logged and goes no further, since an
// exception must not leave a slot of the event loop.
template <class F, class... A>
void land(const std::string& name, const F& handler, A&&... args) {
  taken();
  try {
    handler(std::forward<A>(args)...);
  } catch (...) {
    log().exception("handling the answer of %s failed", name);
  }
}

}  // namespace

Job::Job(std::string name, Body body)
    : name_(name.empty() ? std::string("job") : std::move(name)),
      body_(std::move(body)),
      carrier_(new detail::Signals) {
  setAutoDelete(false);
}

Job::~Job() {
  // The carrier belongs to the interface thread and may still hold queued calls: it goes there.
  if (carrier_) carrier_->deleteLater();
}

void Job::run() {
  if (body_) body_(*this);
}

void Job::emit_done(detail::Payload result) {
  handed();
  if (auto* c = carrier_.data()) Q_EMIT c->done(std::move(result));
  handed();
}
void Job::emit_failed(const QString& text) {
  handed();
  if (auto* c = carrier_.data()) Q_EMIT c->failed(text);
  handed();
}
void Job::emit_stopped() {
  handed();
  if (auto* c = carrier_.data()) Q_EMIT c->stopped();
  handed();
}
void Job::emit_progress(std::int64_t done, std::int64_t total) {
  handed();
  if (auto* c = carrier_.data()) Q_EMIT c->progress(done, total);
  handed();
}
void Job::emit_note(const QString& text) {
  handed();
  if (auto* c = carrier_.data()) Q_EMIT c->note(text);
  handed();
}

Extras Job::extras() {
  return Extras{
      [this](std::int64_t done, std::int64_t total) { emit_progress(done, total); },
      [this](const std::string& text) { emit_note(QString::fromStdString(text)); },
      [this] { return cancelled(); },
  };
}

void Job::fail_with_current_exception() {
  const std::exception_ptr failure = std::current_exception();
  count_failure(failure);
  if (out_of_memory(failure)) {
    log().exception("out of memory in %s", name_);
    emit_failed(QString::fromUtf8(OUT_OF_MEMORY));
    return;
  }
  log().exception("%s failed", name_);
  emit_failed(QString::fromStdString(core::errors::explain(failure).message));
}

namespace detail {

void enter(const JobPtr& job) { running().emplace(job.get(), job); }

void forget(const Job* job) { running().erase(job); }

std::size_t in_flight() { return running().size(); }

void start(const JobPtr& job) {
  handed();
  QThreadPool::globalInstance()->start(new Runner(job));
}

void connect_done(Job& job, QObject* context, std::function<void(Payload&)> on_done) {
  Signals* carrier = job.carrier();
  if (!on_done) return;
  QObject::connect(
      carrier, &Signals::done, context ? context : carrier,
      [f = std::move(on_done), name = job.name()](Payload result) { land(name, f, result); });
}

void connect_common(Job& job, QObject* context, const std::function<void(const QString&)>& on_fail,
                    const std::function<void(std::int64_t, std::int64_t)>& on_progress,
                    const std::function<void(const QString&)>& on_note,
                    const std::function<void()>& on_stop) {
  Signals* carrier = job.carrier();
  QObject* receiver = context ? context : carrier;
  const std::string name = job.name();
  if (on_fail) {
    QObject::connect(carrier, &Signals::failed, receiver,
                     [on_fail, name](const QString& text) { land(name, on_fail, text); });
  }
  if (on_progress) {
    QObject::connect(carrier, &Signals::progress, receiver,
                     [on_progress, name](qint64 done, qint64 total) {
                       land(name, on_progress, std::int64_t(done), std::int64_t(total));
                     });
  }
  if (on_note) {
    QObject::connect(carrier, &Signals::note, receiver,
                     [on_note, name](const QString& text) { land(name, on_note, text); });
  }
  if (on_stop) {
    QObject::connect(carrier, &Signals::stopped, receiver,
                     [on_stop, name] { land(name, on_stop); });
  }
  // After the caller's handlers, so that each end signal reaches the caller first.
  const Job* key = &job;
  QObject::connect(carrier, &Signals::done, carrier, [key](const Payload&) { forget(key); });
  QObject::connect(carrier, &Signals::failed, carrier, [key] { forget(key); });
  QObject::connect(carrier, &Signals::stopped, carrier, [key] { forget(key); });
}

void drop_carrier(Job& job) { delete job.carrier(); }

}  // namespace detail

}  // namespace ui::jobs
