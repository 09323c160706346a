// The layer stack under ThreadSanitizer: an undo snapshot composited on a second thread, as the
// job service does, while the interface thread goes on painting, masking and changing the live
// stack. The snapshot must see no change and the sanitizer no race.

#include <gtest/gtest.h>

#include <atomic>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <thread>

#include "core/layers.h"

namespace core::layers {
namespace {

cv::Mat photo() {
  cv::Mat m(400, 600, CV_8UC3);
  cv::RNG(1).fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(m, m, {0, 0}, 2);
  return m;
}

// One brush segment on the active layer, the way the editor records it.
void segment(LayerStack& s, std::mt19937& rng) {
  const int x = static_cast<int>(rng() % 540), y = static_cast<int>(rng() % 340);
  const Box box{x, y, x + 60, y + 60};
  const cv::Mat before = s.composite(box);
  cv::Mat after = before.clone();
  cv::circle(after, {30, 30}, 20, cv::Scalar(rng() % 256, rng() % 256, rng() % 256), -1);
  s.record(box, before, after);
  s.composite(box);
}

TEST(LayerThreads, SnapshotCompositesWhileTheLiveStackPaints) {
  cv::setNumThreads(0);
  LayerStack live(photo());
  std::mt19937 rng(2);
  live.own();
  for (int i = 0; i < 10; ++i) segment(live, rng);
  live.add_adjustment("colour", std::nullopt, {{"saturation", 30.0}});
  live.add_adjustment("light", std::nullopt, {{"contrast", 30.0}});
  live.add_adjustment("sharpen");
  live.active = 0;
  live.composite();

  const LayerStack snapshot = live.snapshot();
  const cv::Mat want = snapshot.composite();
  std::atomic<int> differed{0};
  std::atomic<int> rounds{0};
  // Two workers on the one snapshot: a whole composite and box composites, which fill in and
  // read the Lighting layer's pivot.
  std::thread worker([&] {
    for (int i = 0; i < 4; ++i) {
      const cv::Mat got = snapshot.composite();
      if (cv::norm(got, want, cv::NORM_INF) != 0) ++differed;
      ++rounds;
    }
  });
  std::thread boxes([&] {
    for (int i = 0; i < 40; ++i) {
      const Box b{10 * i, 5 * i, 10 * i + 50, 5 * i + 40};
      if (cv::norm(snapshot.composite(b), want(b.rect()), cv::NORM_INF) != 0) ++differed;
    }
  });
  for (int stroke = 0; stroke < 8; ++stroke) {
    LayerStack undo = live.snapshot();  // the editor's undo step, then own
    live.active = stroke % 2 == 0 ? 0 : 3;
    live.own();
    if (live.current().is_adjustment()) {
      live.hide({100.0 + stroke * 20, 100}, {200, 150.0 + stroke * 10}, 15);
    } else {
      for (int i = 0; i < 6; ++i) segment(live, rng);
    }
    live.set(2, {.numbers = {{"contrast", 10.0 + stroke}}});
    live.set(1, {.opacity = 90.0 - stroke});
  }
  worker.join();
  boxes.join();
  EXPECT_EQ(rounds.load(), 4);
  EXPECT_EQ(differed.load(), 0);
  EXPECT_FALSE(cv::norm(live.composite(), want, cv::NORM_INF) == 0);
}

}  // namespace
}  // namespace core::layers
