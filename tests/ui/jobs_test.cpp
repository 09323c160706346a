// The job service: answers, failures, progress and notes arrive on the interface thread in the
// order they were sent; cancelling, failing and dropping a job end it the way a window expects.

#include "ui/jobs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <future>
#include <new>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/usage.h"
#include "core/image.h"
#include "support/log_capture.h"
#include "support/testdata.h"
#include "support/widgets.h"

namespace jobs = ui::jobs;
using testsupport::wait_until;

namespace {

bool on_interface_thread() {
  return QThread::currentThread() == QApplication::instance()->thread();
}

// A value that counts its copies, to show that a result is handed over without one.
struct Counted {
  static inline std::atomic<int> copies{0};
  int value = 0;
  Counted() = default;
  explicit Counted(int v) : value(v) {}
  Counted(const Counted& o) : value(o.value) { ++copies; }
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted& o) {
    value = o.value;
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
};

// Everything that reached the caller of one job, in arrival order.
struct Seen {
  std::vector<std::string> events;
  bool off_thread = false;
  bool ended() const {
    for (const auto& e : events)
      if (e.starts_with("done") || e.starts_with("failed") || e == "stopped") return true;
    return false;
  }
  void add(std::string e) {
    if (!on_interface_thread()) off_thread = true;
    events.push_back(std::move(e));
  }
};

template <class R>
jobs::Handlers<R> recording(Seen& seen) {
  jobs::Handlers<R> h;
  if constexpr (std::is_void_v<R>) {
    h.on_done = [&seen] { seen.add("done"); };
  } else {
    h.on_done = [&seen](R r) { seen.add("done " + std::to_string(r)); };
  }
  h.on_fail = [&seen](const QString& t) { seen.add("failed " + t.toStdString()); };
  h.on_progress = [&seen](std::int64_t d, std::int64_t t) {
    seen.add("progress " + std::to_string(d) + "/" + std::to_string(t));
  };
  h.on_note = [&seen](const QString& t) { seen.add("note " + t.toStdString()); };
  h.on_stop = [&seen] { seen.add("stopped"); };
  return h;
}

// Waits until every job has been delivered and left the service.
bool settled() {
  return wait_until([] { return jobs::detail::in_flight() == 0; });
}

}  // namespace

TEST(Jobs, ResultReachesOnDoneOnTheInterfaceThreadWithoutACopy) {
  QObject window;
  Counted::copies = 0;
  std::optional<int> got;
  bool off_thread = false;
  auto job = jobs::run(&window, "make", [](int v) { return Counted(v * 2); }, std::tuple(21),
                       {.on_done = [&](Counted c) {
                         off_thread = !on_interface_thread();
                         got = c.value;
                       }});
  ASSERT_TRUE(wait_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, 42);
  EXPECT_FALSE(off_thread);
  EXPECT_EQ(Counted::copies.load(), 0);
  EXPECT_TRUE(settled());
}

TEST(Jobs, ExtrasReachOnlyAFunctionThatTakesThem) {
  static_assert(!jobs::detail::takes_extras<int (*)(int, int), int, int>);
  static_assert(jobs::detail::takes_extras<int (*)(int, const jobs::Extras&), int>);
  // A catch-all parameter list says nothing about what the function takes.
  auto generic = [](auto&&...) { return 0; };
  static_assert(!jobs::detail::takes_extras<decltype(generic), int>);

  QObject window;
  Seen plain, extras;
  jobs::run(
      &window, "plain", [](int a, std::string b) { return a + static_cast<int>(b.size()); },
      std::tuple(3, std::string("four")), recording<int>(plain));
  jobs::run(
      &window, "extras",
      [](int a, const jobs::Extras& x) {
        x.on_progress(1, 2);
        x.on_note("half way");
        x.on_progress(2, 2);
        return a + (x.should_stop() ? 100 : 0);
      },
      std::tuple(5), recording<int>(extras));
  ASSERT_TRUE(wait_until([&] { return plain.ended() && extras.ended(); }));
  EXPECT_EQ(plain.events, std::vector<std::string>{"done 7"});
  // Progress and notes arrive in the order sent, all before the end.
  EXPECT_EQ(extras.events,
            (std::vector<std::string>{"progress 1/2", "note half way", "progress 2/2", "done 5"}));
  EXPECT_FALSE(plain.off_thread || extras.off_thread);
  EXPECT_TRUE(settled());
}

TEST(Jobs, CancelledWhileRunningEndsWithStoppedOnly) {
  QObject window;
  std::promise<void> started, go_on;
  auto go = go_on.get_future().share();
  Seen seen;
  auto job = jobs::run(
      &window, "slow",
      [&started, go] {
        started.set_value();
        go.wait();
        return 1;
      },
      recording<int>(seen));
  started.get_future().wait();
  job->cancel();
  EXPECT_TRUE(job->cancelled());
  go_on.set_value();
  ASSERT_TRUE(wait_until([&] { return seen.ended(); }));
  EXPECT_TRUE(settled());
  EXPECT_EQ(seen.events, std::vector<std::string>{"stopped"});
}

TEST(Jobs, CancelledBeforeThePoolTakesItStillRunsAndShouldStopAnswersTrue) {
  // One pool thread, held by a blocker, so the job waits in the queue while it is cancelled.
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  QObject window;
  std::promise<void> release;
  auto gate = release.get_future().share();
  jobs::run(&window, "blocker", [gate] { gate.wait(); });
  std::vector<bool> answers;
  Seen seen;
  auto job = jobs::run(
      &window, "queued",
      [&answers](const jobs::Extras& x) {
        answers.push_back(x.should_stop());
        return 1;
      },
      recording<int>(seen));
  job->cancel();
  release.set_value();
  ASSERT_TRUE(wait_until([&] { return seen.ended(); }));
  EXPECT_TRUE(settled());
  pool->setMaxThreadCount(threads);
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(seen.events, std::vector<std::string>{"stopped"});
}

TEST(Jobs, CancelledAndThenFailedEndsWithFailed) {
  QObject window;
  Seen seen;
  auto job = jobs::run(
      &window, "both",
      [](const jobs::Extras& x) -> int {
        while (!x.should_stop()) QThread::msleep(1);
        throw std::runtime_error("gave up");
      },
      recording<int>(seen));
  job->cancel();
  ASSERT_TRUE(wait_until([&] { return seen.ended(); }));
  ASSERT_EQ(seen.events.size(), 1u);
  EXPECT_TRUE(seen.events[0].starts_with("failed ")) << seen.events[0];
  EXPECT_TRUE(settled());
}

TEST(Jobs, CancelAfterTheEndOnlyTurnsCancelledTrue) {
  QObject window;
  Seen seen;
  auto job = jobs::run(
      &window, "quick", [] { return 3; }, recording<int>(seen));
  ASSERT_TRUE(wait_until([&] { return seen.ended(); }));
  EXPECT_TRUE(settled());
  job->cancel();
  EXPECT_TRUE(job->cancelled());
  QApplication::processEvents();
  EXPECT_EQ(seen.events, std::vector<std::string>{"done 3"});
}

TEST(Jobs, CancelledJobWithOnlyOnDoneTellsTheCallerNothing) {
  QObject window;
  bool called = false;
  std::promise<void> go_on;
  auto go = go_on.get_future().share();
  auto job = jobs::run(&window, "x",
                       [go] {
                         go.wait();
                         return 1;
                       },
                       {.on_done = [&](int) { called = true; }});
  job->cancel();
  go_on.set_value();
  EXPECT_TRUE(settled());
  QApplication::processEvents();
  EXPECT_FALSE(called);
}

TEST(Jobs, FunctionReturningNothingEndsWithAnEmptyDone) {
  QObject window;
  Seen seen;
  std::atomic<bool> ran{false};
  jobs::run(
      &window, "void", [&ran] { ran = true; }, recording<void>(seen));
  ASSERT_TRUE(wait_until([&] { return seen.ended(); }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen.events, std::vector<std::string>{"done"});
  EXPECT_TRUE(settled());
}

TEST(Jobs, DroppedJobWithoutCallbacksRunsToItsEndAndIsReleased) {
  std::atomic<bool> ran{false};
  std::weak_ptr<jobs::Job> weak;
  {
    auto job = jobs::run(nullptr, "", [&ran] { ran = true; });
    weak = job;
    EXPECT_EQ(job->name(), "job");
  }
  EXPECT_TRUE(settled());
  EXPECT_TRUE(ran);
  // The service let go of it once its end was delivered (the pool thread may hold it a moment).
  EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
}

TEST(Jobs, FailuresGiveTheOperatorsSentenceAndOneLogLine) {
  struct Case {
    std::string name;
    std::function<int()> fn;
    std::string expected_start;  // of the failure text
    std::string log_line;
    bool coded;  // ends in an error code
  };
  const std::vector<Case> cases = {
      {"alloc", []() -> int { throw std::bad_alloc(); }, jobs::OUT_OF_MEMORY,
       "out of memory in alloc", false},
      {"memerr", []() -> int { throw core::errors::MemoryError("no room for the sheet"); },
       jobs::OUT_OF_MEMORY, "out of memory in memerr", false},
      {"bug", []() -> int { throw std::runtime_error("something odd"); }, "", "bug failed", true},
      // A library failure that speaks of memory goes the general way and keeps its code.
      {"cvmem", []() -> int { throw std::runtime_error("Failed to allocate 999 bytes"); }, "",
       "cvmem failed", true},
      {"", []() -> int { throw 42; }, "", "job failed", true},
  };
  for (const auto& c : cases) {
    testsupport::ScopedLogCapture capture("ui.jobs");
    QObject window;
    std::optional<QString> text;
    jobs::run(&window, c.name, c.fn, {.on_fail = [&](const QString& t) { text = t; }});
    ASSERT_TRUE(wait_until([&] { return text.has_value(); })) << c.name;
    const std::string t = text->toStdString();
    if (!c.expected_start.empty()) {
      EXPECT_EQ(t, c.expected_start) << c.name;
    }
    EXPECT_EQ(core::errors::code_in(t).has_value(), c.coded) << c.name << ": " << t;
    if (c.coded) {
      EXPECT_NE(t.find("\n\nError code "), std::string::npos) << t;
      EXPECT_EQ(t.size() - t.rfind("Error code "), std::string("Error code 1099").size()) << t;
    }
    EXPECT_EQ(capture->errors("ui.jobs"), std::vector<std::string>{c.log_line}) << c.name;
    EXPECT_TRUE(settled());
  }
}

TEST(Jobs, UnrecognisedFailureEndsInCode1099) {
  QObject window;
  std::optional<QString> text;
  jobs::run(&window, "odd", []() -> int { throw std::logic_error("zzz"); },
            {.on_fail = [&](const QString& t) { text = t; }});
  ASSERT_TRUE(wait_until([&] { return text.has_value(); }));
  EXPECT_TRUE(text->endsWith("\n\nError code 1099")) << text->toStdString();
  EXPECT_TRUE(settled());
}

TEST(Jobs, AFailedJobIsCountedWithItsKind) {
  const auto file = core::usage::default_path();
  const std::string today = core::usage::detail::day_text(core::usage::detail::local_today());
  auto count = [&](const std::string& name) -> std::int64_t {
    auto all = core::usage::report(file);
    return all.count(today) && all[today].count(name) ? all[today][name] : 0;
  };
  const auto failed = count("job_failed"), memory = count("err_memory"), other = count("err_other");
  QObject window;
  int ended = 0;
  jobs::run(&window, "big", []() -> int { throw std::bad_alloc(); },
            {.on_fail = [&](const QString&) { ++ended; }});
  jobs::run(&window, "odd", []() -> int { throw std::logic_error("zzz"); },
            {.on_fail = [&](const QString&) { ++ended; }});
  ASSERT_TRUE(wait_until([&] { return ended == 2; }));
  EXPECT_EQ(count("job_failed"), failed + 2);
  EXPECT_EQ(count("err_memory"), memory + 1);
  EXPECT_EQ(count("err_other"), other + 1);
  EXPECT_TRUE(settled());
}

TEST(Jobs, TwoJobsInterleaveInTheOrderOfEmission) {
  QObject window;
  std::promise<void> a_sent, b_sent;
  auto a_gate = b_sent.get_future().share();
  auto b_gate = a_sent.get_future().share();
  std::vector<std::string> order;
  auto note_to = [&order](std::string who) {
    return [&order, who](const QString& t) { order.push_back(who + t.toStdString()); };
  };
  jobs::run(&window, "a",
            [&a_sent, a_gate](const jobs::Extras& x) {
              x.on_note("1");
              a_sent.set_value();
              a_gate.wait();
              x.on_note("2");
              return 0;
            },
            {.on_note = note_to("a")});
  jobs::run(&window, "b",
            [&b_sent, b_gate](const jobs::Extras& x) {
              b_gate.wait();
              x.on_note("1");
              b_sent.set_value();
              return 0;
            },
            {.on_note = note_to("b")});
  EXPECT_TRUE(settled());
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2"}));
}

TEST(Jobs, CallbacksOfAWindowThatIsGoneAreDropped) {
  auto window = std::make_unique<QObject>();
  std::promise<void> go_on;
  auto go = go_on.get_future().share();
  bool called = false;
  jobs::run(
      window.get(), "late",
      [go] {
        go.wait();
        return 1;
      },
      {.on_done = [&](int) { called = true; }, .on_fail = [&](const QString&) { called = true; }});
  window.reset();
  go_on.set_value();
  EXPECT_TRUE(settled());
  QApplication::processEvents();
  EXPECT_FALSE(called);
}

TEST(Jobs, EmissionAfterTheCarrierIsGoneIsDroppedAndTheFunctionRunsOn) {
  testsupport::ScopedLogCapture capture("ui.jobs");
  std::promise<void> started, go_on;
  auto go = go_on.get_future().share();
  std::atomic<bool> finished{false};
  auto job = jobs::run(nullptr, "orphan", [&](const jobs::Extras& x) {
    started.set_value();
    go.wait();
    x.on_progress(1, 1);
    x.on_note("still here");
    finished = true;
    return 1;
  });
  started.get_future().wait();
  jobs::detail::drop_carrier(*job);
  go_on.set_value();
  ASSERT_TRUE(wait_until([&] { return finished.load(); }));
  EXPECT_TRUE(capture->records().empty());
  // Its end can never be delivered now; the set of jobs is cleaned up by hand.
  jobs::detail::forget(job.get());
  EXPECT_EQ(jobs::detail::in_flight(), 0u);
}

TEST(Jobs, CutsTheRealPortraitOutOnThePool) {
  core::background::set_custom_model(testsupport::asset("dis_medium.onnx").string());
  const cv::Mat photo = core::codecs::read_image(testsupport::asset("astronaut.png"));
  ASSERT_EQ(photo.type(), CV_8UC3);
  QObject window;
  std::vector<std::string> notes;
  std::optional<cv::Mat> cut;
  std::optional<QString> failure;
  jobs::run(&window, "remove_bg",
            [](const cv::Mat& img, const jobs::Extras& x) {
              return core::background::remove_bg(img, false, core::background::CUSTOM, x.on_note);
            },
            std::tuple(photo),
            {.on_done = [&](cv::Mat m) { cut = std::move(m); },
             .on_fail = [&](const QString& t) { failure = t; },
             .on_note =
                 [&](const QString& t) {
                   EXPECT_FALSE(cut.has_value()) << "a note after the end";
                   notes.push_back(t.toStdString());
                 }});
  ASSERT_TRUE(wait_until([&] { return cut || failure; }, std::chrono::minutes(3)));
  ASSERT_FALSE(failure) << failure->toStdString();
  EXPECT_EQ(notes, (std::vector<std::string>{"Loading dis_medium.onnx\u2026",
                                             "Finding the subject with dis_medium.onnx\u2026"}));
  ASSERT_EQ(cut->type(), CV_8UC4);
  ASSERT_EQ(cut->size(), photo.size());
  const cv::Mat alpha = core::image::get_alpha(*cut);
  EXPECT_GT(alpha.at<std::uint8_t>(67 + 46, 177 + 46), 240);  // the face is subject
  EXPECT_GT(cv::countNonZero(alpha < 20), static_cast<int>(photo.total() / 10));
  EXPECT_TRUE(settled());
  core::background::set_custom_model(std::nullopt);
}

TEST(Jobs, AHandlerThatFailsIsLoggedAndTheJobStillLeaves) {
  testsupport::ScopedLogCapture capture("ui.jobs");
  QObject window;
  bool reached = false;
  jobs::run(&window, "sheet", [] { return 1; }, {.on_done = [&](int) -> void {
    reached = true;
    throw std::runtime_error("the window's handler broke");
  }});
  EXPECT_TRUE(settled());
  EXPECT_TRUE(reached);
  EXPECT_EQ(capture->errors("ui.jobs"),
            std::vector<std::string>{"handling the answer of sheet failed"});
}
