// Benchmarks of the retouch engine on a 12-megapixel photo (the real portrait enlarged to
// 4000 x 3000): one 30-pixel segment of every tool, a shaped segment, the editor's segment
// (tool, record, box composite) over a five-layer stack, whole and screen composites, and the
// memory a stack and its undo snapshots hold after face-sized strokes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <set>

#include "core/brush.h"
#include "core/codecs.h"
#include "core/image.h"
#include "core/layers.h"
#include "core/retouch.h"

namespace {

using core::layers::Box;
using core::layers::LayerStack;
using core::retouch::Point;

const cv::Mat& photo() {
  static const cv::Mat img = [] {
    const auto d =
        core::codecs::decode_file(std::filesystem::path(QUORVEL_TESTDATA) / "astronaut.png");
    return core::image::resize(core::image::to_rgb(d.pixels), {4000, 3000},
                               core::image::Filter::bicubic);
  }();
  return img;
}

// The face of the enlarged portrait: about (1380, 390) to (2120, 940).
const Point FACE_CENTRE{1750, 665};

void BM_Tool(benchmark::State& state, const std::string& tool, double diffusion) {
  cv::Mat img = photo().clone();
  const double radius = static_cast<double>(state.range(0));
  core::retouch::Options options{{"diffusion", diffusion}, {"strength", 60}};
  for (auto _ : state) {
    const bool painted = core::retouch::paint(tool, img, FACE_CENTRE,
                                              {FACE_CENTRE.x + 30, FACE_CENTRE.y}, radius, options);
    benchmark::DoNotOptimize(painted);
  }
}
BENCHMARK_CAPTURE(BM_Tool, heal_diffusion_50, "heal", 50.0)
    ->Arg(40)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, heal_diffusion_100, "heal", 100.0)
    ->Arg(40)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, dodge, "dodge", 50.0)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, burn, "burn", 50.0)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, sponge, "sponge", 50.0)
    ->Arg(40)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, blur, "blur", 50.0)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, sharpen, "sharpen", 50.0)
    ->Arg(40)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, smudge, "smudge", 50.0)
    ->Arg(40)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

// Clone and Paint strokes, and the Mask brush.
void BM_Stroke(benchmark::State& state, bool clone) {
  cv::Mat img = photo().clone();
  const double radius = static_cast<double>(state.range(0));
  core::brush::Stroke stroke(img, 70, 60, 45);
  const auto source = clone ? core::brush::clone_source(stroke.base, {300, 0})
                            : core::brush::colour_source({200, 150, 130});
  for (auto _ : state) {
    const auto box =
        stroke.paint(img, FACE_CENTRE, {FACE_CENTRE.x + 30, FACE_CENTRE.y}, radius, source);
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK_CAPTURE(BM_Stroke, clone, true)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stroke, paint, false)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_MaskBrush(benchmark::State& state) {
  LayerStack s(photo());
  s.add_adjustment("colour", std::nullopt, {{"saturation", 30.0}});
  s.own();
  const double radius = static_cast<double>(state.range(0));
  for (auto _ : state) {
    const auto box = s.hide(FACE_CENTRE, {FACE_CENTRE.x + 30, FACE_CENTRE.y}, radius);
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(BM_MaskBrush)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

// A 300-pixel segment of a shaped brush (spacing 50, roundness 50, dynamics 30), fresh per stroke.
void BM_ShapedSegment(benchmark::State& state) {
  cv::Mat img = photo().clone();
  const double radius = static_cast<double>(state.range(0));
  for (auto _ : state) {
    core::retouch::BrushShape shape(50, 30, 50, 30, 1);
    const bool painted = core::retouch::dodge(
        img, FACE_CENTRE, {FACE_CENTRE.x + 300, FACE_CENTRE.y}, radius, 15, 30, 70, &shape);
    benchmark::DoNotOptimize(painted);
  }
}
BENCHMARK(BM_ShapedSegment)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

// Two paint layers with work on them under Colour, Lighting (contrast) and Sharpen.
LayerStack five_layers() {
  LayerStack s(photo());
  s.own();
  const Box face{1400, 400, 2100, 950};
  const cv::Mat before = s.composite(face);
  cv::Mat after = before.clone();
  core::retouch::dodge(after, {100, 100}, {600, 450}, 80, 30, 100);
  s.record(face, before, after);
  s.add();
  s.own();
  cv::Mat more = after.clone();
  core::retouch::burn(more, {600, 100}, {100, 450}, 60, 30, 100);
  s.record(face, after, more);
  s.add_adjustment("colour", std::nullopt, {{"saturation", 20.0}});
  s.add_adjustment("light", std::nullopt, {{"contrast", 30.0}});
  s.add_adjustment("sharpen");
  s.active = 1;
  s.composite();
  return s;
}

// The editor's work for one segment: cut, tool, cut, record, box composite pasted back.
void BM_EditorSegment(benchmark::State& state) {
  LayerStack s = five_layers();
  cv::Mat picture = s.composite();
  const double radius = static_cast<double>(state.range(0));
  const Point p0 = FACE_CENTRE, p1{FACE_CENTRE.x + 30, FACE_CENTRE.y};
  const Box box = *core::retouch::detail::box(picture.size(), p0, p1, radius);
  for (auto _ : state) {
    const cv::Mat before = picture(box.rect()).clone();
    core::retouch::heal(picture, p0, p1, radius, 60);
    const cv::Mat after = picture(box.rect()).clone();
    if (s.record(box, before, after)) s.composite(box).copyTo(picture(box.rect()));
  }
}
BENCHMARK(BM_EditorSegment)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

// record plus the box composite alone, after one dab.
void BM_RecordAndBoxComposite(benchmark::State& state) {
  LayerStack s = five_layers();
  cv::Mat picture = s.composite();
  const double radius = static_cast<double>(state.range(0));
  const Point p0 = FACE_CENTRE, p1{FACE_CENTRE.x + 30, FACE_CENTRE.y};
  const Box box = *core::retouch::detail::box(picture.size(), p0, p1, radius);
  const cv::Mat before = picture(box.rect()).clone();
  core::retouch::dodge(picture, p0, p1, radius, 40, 100);
  const cv::Mat after = picture(box.rect()).clone();
  for (auto _ : state) {
    s.record(box, before, after);
    benchmark::DoNotOptimize(s.composite(box));
  }
}
BENCHMARK(BM_RecordAndBoxComposite)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_WholeComposite(benchmark::State& state) {
  LayerStack s = five_layers();
  for (auto _ : state) benchmark::DoNotOptimize(s.composite());
}
BENCHMARK(BM_WholeComposite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Scaled(benchmark::State& state) {
  LayerStack s = five_layers();
  for (auto _ : state) benchmark::DoNotOptimize(s.scaled({0, 0, 4000, 3000}, {1600, 1200}));
}
BENCHMARK(BM_Scaled)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScaledComposite(benchmark::State& state) {
  LayerStack s = five_layers();
  const LayerStack copy = s.scaled({0, 0, 4000, 3000}, {1600, 1200});
  for (auto _ : state) benchmark::DoNotOptimize(copy.composite());
}
BENCHMARK(BM_ScaledComposite)->Unit(benchmark::kMillisecond)->Iterations(10);

// Nine face-sized strokes, each after an undo snapshot: distinct bytes of the live stack and the
// nine snapshots (a shared square counted once), against the photo alone.
void BM_UndoMemory(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    LayerStack s(photo());
    s.add_adjustment("light", std::nullopt, {{"contrast", 20.0}});
    s.active = 0;
    cv::Mat picture = s.composite();
    std::vector<LayerStack> undo;
    for (int stroke = 0; stroke < 9; ++stroke) {
      undo.push_back(s.snapshot());
      s.own();
      for (int i = 0; i < 12; ++i) {
        const Point p0{1450.0 + 50 * i, 450.0 + 40 * stroke}, p1{p0.x + 50, p0.y + 40};
        const Box box = *core::retouch::detail::box(picture.size(), p0, p1, 40);
        const cv::Mat before = picture(box.rect()).clone();
        core::retouch::dodge(picture, p0, p1, 40, 30, 100);
        const cv::Mat after = picture(box.rect()).clone();
        if (s.record(box, before, after)) s.composite(box).copyTo(picture(box.rect()));
      }
    }
    std::set<const cv::Mat*> seen;
    bytes = 0;
    auto count = [&](const LayerStack& st) {
      for (const auto& img : st.images()) {
        if (seen.insert(img.get()).second) bytes += img->total() * img->elemSize();
      }
    };
    count(s);
    for (const auto& u : undo) count(u);
  }
  state.counters["distinct_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["photo_MB"] = static_cast<double>(photo().total() * 3) / 1e6;
}
BENCHMARK(BM_UndoMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
