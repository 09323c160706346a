// The worker threads: a real cut-out and a real model download from a local HTTPS server, their
// failures as the window receives them, and the relay from a thread Qt did not start.

#include "ui/worker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/trust.h"
#include "support/log_capture.h"
#include "support/server.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"

namespace bg = core::background;
namespace fs = std::filesystem;
using testsupport::wait_until;
using ui::worker::BgWorker;
using ui::worker::DownloadWorker;

namespace {

bool on_interface_thread() {
  return QThread::currentThread() == QApplication::instance()->thread();
}

// What reached the window from one worker, in arrival order.
struct Events {
  std::vector<std::string> list;
  bool off_thread = false;
  void add(std::string e) {
    if (!on_interface_thread()) off_thread = true;
    list.push_back(std::move(e));
  }
  bool ended() const {
    return !list.empty() && (list.back().starts_with("done") || list.back().starts_with("failed"));
  }
};

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A model folder of the test's own, the CPU only, and no waits between download tries.
class WorkerTest : public ::testing::Test {
 protected:
  testsupport::TempDir root{"quorvel_worker"};
  QObject window;

  void SetUp() override {
    const char* u2 = std::getenv("U2NET_HOME");
    saved_u2net_ = u2 ? std::optional<std::string>(u2) : std::nullopt;
    fs::create_directories(root / "models");
    ::setenv("U2NET_HOME", (root / "models").c_str(), 1);
    bg::detail::start_up();
    bg::detail::set_available_providers(
        [] { return std::vector<std::string>{"CPUExecutionProvider"}; });
    bg::detail::set_sleeper([](double) {});
  }
  void TearDown() override {
    bg::detail::set_raw_cut({});
    bg::detail::set_edge_clean({});
    bg::detail::set_available_providers({});
    bg::detail::set_sleeper({});
    if (saved_u2net_) {
      ::setenv("U2NET_HOME", saved_u2net_->c_str(), 1);
    } else {
      ::unsetenv("U2NET_HOME");
    }
    bg::detail::start_up();
  }

  // Connects every signal of a cut-out worker to `events`, starts it and waits for its thread.
  void run_cut(BgWorker& w, Events& events, std::optional<cv::Mat>* cut = nullptr) {
    QObject::connect(&w, &BgWorker::note, &window,
                     [&](const QString& t) { events.add("note " + t.toStdString()); });
    QObject::connect(&w, &BgWorker::failed, &window,
                     [&](const QString& t) { events.add("failed " + t.toStdString()); });
    QObject::connect(&w, &BgWorker::done, &window, [&, cut](const cv::Mat& m) {
      events.add("done");
      if (cut) *cut = m;
      // The thread ends right after its last signal.
      EXPECT_TRUE(w.wait(1000));
    });
    w.start();
    ASSERT_TRUE(wait_until([&] { return events.ended(); }, std::chrono::minutes(3)));
    ASSERT_TRUE(w.wait(1000));
    QApplication::processEvents();
  }

 private:
  std::optional<std::string> saved_u2net_;
};

}  // namespace

TEST_F(WorkerTest, CutsTheRealPortraitOut) {
  bg::set_custom_model(testsupport::asset("dis_medium.onnx").string());
  const cv::Mat photo = core::codecs::read_image(testsupport::asset("astronaut.png"));
  BgWorker w(photo, false, std::string(bg::CUSTOM));
  Events events;
  std::optional<cv::Mat> cut;
  run_cut(w, events, &cut);
  bg::set_custom_model(std::nullopt);
  EXPECT_EQ(events.list, (std::vector<std::string>{
                             "note Loading dis_medium.onnx\u2026",
                             "note Finding the subject with dis_medium.onnx\u2026", "done"}));
  EXPECT_FALSE(events.off_thread);
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->type(), CV_8UC4);
  ASSERT_EQ(cut->size(), photo.size());
  const cv::Mat alpha = core::image::get_alpha(*cut);
  EXPECT_GT(alpha.at<std::uint8_t>(67 + 46, 177 + 46), 240);
  EXPECT_GT(cv::countNonZero(alpha < 20), static_cast<int>(photo.total() / 10));
}

TEST_F(WorkerTest, CutOutGetsItsValuesUnchangedAndHandsTheImageOver) {
  struct Seen {
    bool matting = true;
    std::string model;
  };
  Seen seen;
  bg::detail::set_raw_cut(
      [&](const cv::Mat& img, bool matting, std::string_view model, const bg::Note&) {
        seen = {matting, std::string(model)};
        return cv::Mat(img.size(), CV_8UC4, cv::Scalar(1, 2, 3, 255));
      });
  cv::Mat cleaned(4, 5, CV_8UC4, cv::Scalar(9, 9, 9, 255));
  bg::detail::set_edge_clean([&](const cv::Mat&) { return cleaned; });
  const cv::Mat photo(4, 5, CV_8UC3, cv::Scalar(10, 20, 30));

  BgWorker plain(photo);
  EXPECT_FALSE(plain.matting);
  EXPECT_EQ(plain.model, "u2net_human_seg");
  Events e1;
  std::optional<cv::Mat> cut;
  run_cut(plain, e1, &cut);
  EXPECT_FALSE(seen.matting);
  EXPECT_EQ(seen.model, "u2net_human_seg");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->data, cleaned.data);  // the very image the pass returned

  BgWorker given(photo, true, "birefnet-lite-fp32");
  Events e2;
  run_cut(given, e2);
  EXPECT_TRUE(seen.matting);
  EXPECT_EQ(seen.model, "birefnet-lite-fp32");
}

TEST_F(WorkerTest, CutOutFailuresAsTheWindowReceivesThem) {
  struct Case {
    std::string label;
    std::function<void()> raise;
    std::string text;
    int worker_log_lines;
  };
  const std::vector<Case> cases = {
      {"value", [] { throw core::errors::ValueError("no subject"); }, "ValueError: no subject", 1},
      {"empty", [] { throw core::errors::ValueError(""); }, "ValueError: ", 1},
      {"bad_alloc", [] { throw std::bad_alloc(); }, ui::worker::CUT_OUT_OF_MEMORY, 0},
      {"memory", [] { throw core::errors::MemoryError("the photo is huge"); },
       ui::worker::CUT_OUT_OF_MEMORY, 0},
  };
  for (const auto& c : cases) {
    testsupport::ScopedLogCapture capture("ui.worker");
    bg::detail::set_raw_cut([&](const cv::Mat&, bool, std::string_view, const bg::Note& note) {
      note("Finding the subject\u2026");
      c.raise();
      return cv::Mat();
    });
    BgWorker w(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(100)));
    Events events;
    run_cut(w, events);
    EXPECT_EQ(events.list,
              (std::vector<std::string>{"note Finding the subject\u2026", "failed " + c.text}))
        << c.label;
    const auto lines = capture->errors("ui.worker");
    EXPECT_EQ(static_cast<int>(lines.size()), c.worker_log_lines) << c.label;
    if (c.worker_log_lines == 1) {
      EXPECT_EQ(lines[0], "removing the background failed");
    }
  }
}

// A model server on 127.0.0.1 that the model store trusts, with the lite model's address pointed
// at it.
class DownloadWorkerTest : public WorkerTest {
 protected:
  static inline testsupport::TestCa* ca = nullptr;
  std::unique_ptr<testsupport::HttpsServer> server;
  static void SetUpTestSuite() { ca = new testsupport::TestCa(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  void SetUp() override {
    WorkerTest::SetUp();
    core::trust::detail::set_bundle_path(ca->write_pem(root / "cacert.pem").string());
    core::trust::detail::reset();
    server = std::make_unique<testsupport::HttpsServer>(*ca);
    // The local server's file is not the real model: no stored digest while the test runs.
    real_checksum = bg::checksum("u2net_human_seg");
    bg::detail::set_checksum("u2net_human_seg", std::nullopt);
  }
  void TearDown() override {
    server->stop();
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
    bg::detail::set_source("u2net_human_seg", real_source);
    bg::detail::set_checksum("u2net_human_seg", real_checksum);
    WorkerTest::TearDown();
  }
  std::optional<bg::Checksum> real_checksum;
  std::string real_source = bg::sources("u2net_human_seg").back();
  void serve(std::function<void(const httplib::Request&, httplib::Response&)> answer) {
    server->routes().Get("/u2net_human_seg.onnx", std::move(answer));
    server->start();
    bg::detail::set_source("u2net_human_seg", server->url("/u2net_human_seg.onnx"));
  }
  void run_download(DownloadWorker& w, Events& events,
                    std::vector<std::pair<qint64, qint64>>* progress = nullptr) {
    QObject::connect(&w, &DownloadWorker::progress, &window, [&, progress](qint64 d, qint64 t) {
      if (progress) progress->emplace_back(d, t);
      if (events.list.empty() || events.list.back() != "progress") events.add("progress");
    });
    QObject::connect(&w, &DownloadWorker::done, &window,
                     [&](const QString& m) { events.add("done " + m.toStdString()); });
    QObject::connect(&w, &DownloadWorker::failed, &window,
                     [&](const QString& t) { events.add("failed " + t.toStdString()); });
    w.start();
    ASSERT_TRUE(wait_until([&] { return events.ended(); }, std::chrono::minutes(3)));
    ASSERT_TRUE(w.wait(1000));
    QApplication::processEvents();
  }
};

TEST_F(DownloadWorkerTest, FetchesAndLoadsARealModel) {
  // The set-up's real background-removal model, served as the lite model's download.
  const std::string body = read_bytes(testsupport::asset("dis_small.onnx"));
  ASSERT_GT(body.size(), 1000000u);
  serve([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  DownloadWorker w("u2net_human_seg");
  EXPECT_EQ(w.model, "u2net_human_seg");
  Events events;
  std::vector<std::pair<qint64, qint64>> progress;
  run_download(w, events, &progress);
  EXPECT_EQ(events.list, (std::vector<std::string>{"progress", "done u2net_human_seg"}));
  EXPECT_FALSE(events.off_thread);
  ASSERT_FALSE(progress.empty());
  const auto size = static_cast<qint64>(body.size());
  EXPECT_EQ(progress.back(), std::make_pair(size, size));
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
  EXPECT_EQ(read_bytes(root / "models" / "u2net_human_seg.onnx"), body);
  EXPECT_TRUE(bg::has_session("u2net_human_seg"));
}

TEST_F(DownloadWorkerTest, FailedDownloadSendsFailedOnlyAndOneLogLine) {
  serve([](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain");
  });
  testsupport::ScopedLogCapture capture("ui.worker");
  DownloadWorker w("u2net_human_seg");
  Events events;
  run_download(w, events);
  ASSERT_EQ(events.list.size(), 1u);
  EXPECT_TRUE(events.list[0].starts_with("failed HTTPError: HTTP Error 503")) << events.list[0];
  EXPECT_EQ(capture->errors("ui.worker"),
            std::vector<std::string>{"downloading u2net_human_seg failed"});
  EXPECT_FALSE(fs::exists(root / "models" / "u2net_human_seg.onnx"));
}

TEST_F(DownloadWorkerTest, UnknownModelFailsWithItsTypeName) {
  DownloadWorker w("no-such-model");
  Events events;
  run_download(w, events);
  ASSERT_EQ(events.list.size(), 1u);
  EXPECT_TRUE(events.list[0].starts_with("failed ValueError: ")) << events.list[0];
}

TEST(Relay, BringsAnAnswerFromAPlainThreadToTheInterfaceThread) {
  QObject window;
  auto* relay = new ui::worker::detail::Relay(&window);
  std::vector<std::string> answers;
  bool off_thread = false;
  QObject::connect(relay, &ui::worker::detail::Relay::result, relay, [&](const QString& t) {
    off_thread = off_thread || !on_interface_thread();
    answers.push_back(t.toStdString());
  });
  auto send = relay->sender();
  std::thread worker([send] {
    send("/tmp/Quorvel-setup.exe");
    send("");  // the download gave nothing
  });
  worker.join();
  ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<std::string>{"/tmp/Quorvel-setup.exe", ""}));
  EXPECT_FALSE(off_thread);
}

TEST(Relay, AnswerForARelayThatIsGoneIsDropped) {
  auto window = std::make_unique<QObject>();
  auto* relay = new ui::worker::detail::Relay(window.get());
  int answers = 0;
  QObject::connect(relay, &ui::worker::detail::Relay::result, [&](const QString&) { ++answers; });
  auto send = relay->sender();
  window.reset();  // the window closed while the download ran
  std::thread worker([send] { send("late"); });
  worker.join();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(answers, 0);
}
