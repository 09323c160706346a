// Tests of the layer stack: copy-on-write tiles, bookkeeping, recording and the Mask brush,
// cropping, compositing with blend modes and adjustments, and screen copies.

#include "core/layers.h"

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>

#include "core/errors.h"
#include "core/image.h"

namespace core::layers {
namespace {

using Keys = std::vector<std::pair<int, int>>;

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat noise(cv::Size size, int type, unsigned seed) {
  cv::Mat m(size, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

cv::Mat flat_rgb(cv::Size size, int v) { return cv::Mat(size, CV_8UC3, cv::Scalar::all(v)); }

std::set<const cv::Mat*> objects(const std::vector<std::shared_ptr<const cv::Mat>>& images) {
  std::set<const cv::Mat*> out;
  for (const auto& p : images) out.insert(p.get());
  return out;
}

// ------------------------------------------------------------------------------------- Tiles

TEST(Tiles, NewTilesReadAsFillAndStoreNothing) {
  Tiles t("L", {1000, 700}, 255);
  EXPECT_TRUE(same(t.crop({0, 0, 1000, 700}), cv::Mat(700, 1000, CV_8UC1, cv::Scalar(255))));
  EXPECT_TRUE(t.images().empty());
  EXPECT_THROW(Tiles("RGBA", {4, 4}), std::invalid_argument);
}

TEST(Tiles, FromImageDropsOnlyFullSquaresOfFill) {
  EXPECT_TRUE(Tiles::from_image(cv::Mat(512, 512, CV_8UC1, cv::Scalar(7)), 7).empty());
  const Tiles t = Tiles::from_image(cv::Mat(300, 600, CV_8UC1, cv::Scalar(7)), 7);
  EXPECT_EQ(t.stored(), 4u);
  EXPECT_EQ(t.owned(), 0u);
  EXPECT_EQ(t.square(0, 0), nullptr);
  EXPECT_EQ(t.square(1, 0), nullptr);
  EXPECT_EQ(t.square(2, 0)->size(), cv::Size(88, 256));
  EXPECT_EQ(t.square(0, 1)->size(), cv::Size(256, 44));
  EXPECT_EQ(t.square(1, 1)->size(), cv::Size(256, 44));
  EXPECT_EQ(t.square(2, 1)->size(), cv::Size(88, 44));

  cv::Mat img = flat_rgb({512, 256}, 0);
  img.at<cv::Vec3b>(100, 300)[2] = 1;
  const Tiles one = Tiles::from_image(img, 0);
  EXPECT_EQ(one.stored(), 1u);
  ASSERT_NE(one.square(1, 0), nullptr);
  // The square is a copy of its own, not a view into the caller's picture.
  EXPECT_FALSE(one.square(1, 0)->isSubmatrix());
  img.at<cv::Vec3b>(100, 300)[2] = 9;
  EXPECT_EQ(one.square(1, 0)->at<cv::Vec3b>(100, 44)[2], 1);
}

TEST(Tiles, KeysFloorAndRunRowByRow) {
  EXPECT_EQ(Tiles::keys({250, 10, 520, 20}), (Keys{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(Tiles::keys({-1, -1, 1, 257}),
            (Keys{{-1, -1}, {0, -1}, {-1, 0}, {0, 0}, {-1, 1}, {0, 1}}));
}

TEST(Tiles, CropOutsideThePictureReadsFill) {
  Tiles t = Tiles::from_image(cv::Mat(100, 100, CV_8UC1, cv::Scalar(9)), 3);
  const cv::Mat c = t.crop({-10, 90, 20, 120});
  ASSERT_EQ(c.size(), cv::Size(30, 30));
  EXPECT_EQ(c.at<std::uint8_t>(0, 0), 3);    // left of the picture
  EXPECT_EQ(c.at<std::uint8_t>(5, 15), 9);   // inside
  EXPECT_EQ(c.at<std::uint8_t>(15, 15), 3);  // below
  EXPECT_TRUE(same(t.crop({200, 200, 210, 205}), cv::Mat(5, 10, CV_8UC1, cv::Scalar(3))));
  EXPECT_THROW(t.crop({10, 10, 5, 20}), std::invalid_argument);
}

TEST(Tiles, PasteSpansFourSquares) {
  Tiles t("L", {600, 600}, 0);
  cv::Mat img(10, 10, CV_8UC1);
  for (int i = 0; i < 100; ++i) img.data[i] = static_cast<std::uint8_t>(i + 1);
  t.paste(img, {250, 250});
  EXPECT_EQ(t.stored(), 4u);
  const auto s00 = t.square(0, 0);
  const auto s10 = t.square(1, 0);
  EXPECT_TRUE(same((*s00)(cv::Rect(250, 250, 6, 6)), img(cv::Rect(0, 0, 6, 6))));
  EXPECT_TRUE(same((*s10)(cv::Rect(0, 250, 4, 6)), img(cv::Rect(6, 0, 4, 6))));
  EXPECT_TRUE(same(t.crop({250, 250, 260, 260}), img));
  EXPECT_THROW(t.paste(flat_rgb({2, 2}, 1), {0, 0}), std::invalid_argument);
  // A paste that reaches past the picture is clipped.
  t.paste(cv::Mat(20, 20, CV_8UC1, cv::Scalar(5)), {590, -10});
  EXPECT_EQ(t.crop({590, 0, 600, 10}).at<std::uint8_t>(9, 9), 5);
}

TEST(Tiles, PasteIntoTheLastColumnMakesANarrowSquare) {
  Tiles t("RGB", {600, 300}, 0);
  t.paste(flat_rgb({4, 4}, 200), {520, 10});
  EXPECT_EQ(t.square(2, 0)->size(), cv::Size(88, 256));
}

TEST(Tiles, CopySharesSquaresUntilWritten) {
  Tiles a("L", {600, 600}, 0);
  a.paste(cv::Mat(600, 600, CV_8UC1, cv::Scalar(10)), {0, 0});
  const auto before = objects(a.images());
  const cv::Mat whole = a.crop({0, 0, 600, 600});
  Tiles b = a.copy();
  EXPECT_EQ(a.owned(), 0u);  // the source gives up writing in place
  b.paste(cv::Mat(5, 5, CV_8UC1, cv::Scalar(99)), {300, 10});
  EXPECT_TRUE(same(a.crop({0, 0, 600, 600}), whole));
  const auto pasted = b.square(1, 0);
  EXPECT_FALSE(before.count(pasted.get()));
  for (const auto& [tx, ty] : Keys{{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 2}}) {
    EXPECT_EQ(b.square(tx, ty), a.square(tx, ty));
  }
  // A second paste into the same cell writes in place.
  b.paste(cv::Mat(5, 5, CV_8UC1, cv::Scalar(98)), {320, 10});
  EXPECT_EQ(b.square(1, 0), pasted);
  // Pasting the fill back keeps the square stored.
  b.paste(cv::Mat(256, 256, CV_8UC1, cv::Scalar(0)), {256, 0});
  EXPECT_NE(b.square(1, 0), nullptr);
}

TEST(Tiles, FirstPasteIntoFromImageCopiesEachSquareOnce) {
  Tiles t = Tiles::from_image(noise({300, 300}, CV_8UC1, 1), 0);
  const auto old = t.square(0, 0);
  const cv::Mat kept = old->clone();
  t.paste(cv::Mat(3, 3, CV_8UC1, cv::Scalar(1)), {5, 5});
  const auto first = t.square(0, 0);
  EXPECT_NE(first, old);
  EXPECT_TRUE(same(*old, kept));
  t.paste(cv::Mat(3, 3, CV_8UC1, cv::Scalar(2)), {50, 5});
  EXPECT_EQ(t.square(0, 0), first);
}

TEST(Tiles, MatchAPlainPictureUnderRandomPasteCopyAndCrop) {
  std::mt19937 rng(42);
  const cv::Size size(700, 530);
  for (const std::string mode : {"RGB", "L", "F"}) {
    const int type = image::type_of(mode);
    const double fill = mode == "F" ? 0.25 : 17;
    Tiles live(mode, size, fill);
    cv::Mat model(size, type, cv::Scalar::all(fill));
    std::vector<std::pair<Tiles, cv::Mat>> kept;  // copies taken earlier, with what they showed
    for (int step = 0; step < 300; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 6) {
        const int w = 1 + static_cast<int>(rng() % 300), h = 1 + static_cast<int>(rng() % 300);
        const int x = static_cast<int>(rng() % size.width) - 40;
        const int y = static_cast<int>(rng() % size.height) - 40;
        cv::Mat img(h, w, type);
        cv::RNG(step).fill(img, cv::RNG::UNIFORM, 0, mode == "F" ? 1 : 256);
        live.paste(img, {x, y});
        image::paste(model, img, {x, y});
      } else if (op < 8) {
        Tiles old = live;
        live = old.copy();
        kept.emplace_back(std::move(old), model.clone());
      } else if (op == 8) {
        live = Tiles::from_image(model, fill);
      } else {
        const int l = static_cast<int>(rng() % 800) - 50, t = static_cast<int>(rng() % 600) - 50;
        const Box box{l, t, l + static_cast<int>(rng() % 400), t + static_cast<int>(rng() % 400)};
        cv::Mat want(box.height(), box.width(), type, cv::Scalar::all(fill));
        image::paste(want, model, {-box.left, -box.top});
        ASSERT_TRUE(same(live.crop(box), want)) << mode << " step " << step;
      }
    }
    EXPECT_TRUE(same(live.crop({0, 0, size.width, size.height}), model)) << mode;
    for (const auto& [tiles, picture] : kept) {
      EXPECT_TRUE(same(tiles.crop({0, 0, size.width, size.height}), picture)) << mode;
    }
  }
}

// ------------------------------------------------------------------------------ the stack

TEST(LayerStack, StartsWithOneEmptyRetouchLayer) {
  const cv::Mat grey(40, 50, CV_8UC1, cv::Scalar(90));
  LayerStack s(grey);
  ASSERT_EQ(s.layers.size(), 1u);
  EXPECT_EQ(s.layers[0].name, "Retouch");
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(s.base->type(), CV_8UC3);
  EXPECT_EQ(s.images().size(), 1u);

  const cv::Mat rgb = flat_rgb({5, 5}, 3);
  EXPECT_NE(LayerStack(rgb).base->data, rgb.data);  // the stack keeps its own copy
}

TEST(LayerStack, WithoutAFirstNameHasNoLayers) {
  LayerStack s(flat_rgb({8, 8}, 0), "");
  EXPECT_TRUE(s.layers.empty());
  EXPECT_EQ(s.active, -1);
  EXPECT_THROW(s.current(), std::out_of_range);
  ASSERT_NE(s.add(), nullptr);
  EXPECT_EQ(s.layers[0].name, "Retouch");
  EXPECT_EQ(s.active, 0);
}

TEST(LayerStack, NamesNewLayersAndStopsAtFive) {
  LayerStack s(flat_rgb({8, 8}, 0));
  s.add();
  s.add();
  s.add();
  EXPECT_EQ(s.layers[3].name, "Sharpen");
  EXPECT_EQ(s.add()->name, "Layer 5");
  EXPECT_EQ(s.add(), nullptr);
  EXPECT_EQ(s.add_adjustment("colour"), nullptr);
  EXPECT_EQ(s.add_adjustment("no such kind"), nullptr);  // the check comes first
  EXPECT_EQ(s.layers.size(), 5u);

  LayerStack t(flat_rgb({8, 8}, 0));
  t.add_adjustment("colour");
  EXPECT_EQ(t.add()->name, "Lighting");

  LayerStack u(flat_rgb({8, 8}, 0));
  EXPECT_EQ(u.add("Retouch")->name, "Layer 2");
}

TEST(LayerStack, AddGoesAboveTheActiveLayerAndAdjustmentsOnTop) {
  const auto abc = [] {
    LayerStack s(flat_rgb({8, 8}, 0), "A");
    s.add("B");
    s.add("C");
    s.active = 0;
    return s;
  };
  LayerStack s = abc();
  s.add("N");
  EXPECT_EQ(s.layers[1].name, "N");
  EXPECT_EQ(s.layers[2].name, "B");
  EXPECT_EQ(s.active, 1);

  LayerStack t = abc();
  Layer* adj = t.add_adjustment("light");
  ASSERT_NE(adj, nullptr);
  EXPECT_EQ(t.layers[3].name, "Lighting");
  EXPECT_EQ(t.active, 3);
  EXPECT_TRUE(t.layers[3].is_adjustment());
  EXPECT_EQ(t.layers[3].bbox, (Box{0, 0, 8, 8}));
  EXPECT_TRUE(detail::solid(t.layers[3].mask.get()));
  EXPECT_EQ(t.layers[3].pixels, nullptr);
  EXPECT_EQ(t.images().size(), 1u);  // an untouched adjustment holds no picture
}

TEST(LayerStack, AddAdjustmentOfAnUnknownKindFails) {
  LayerStack s(flat_rgb({8, 8}, 0));
  EXPECT_THROW(s.add_adjustment("blur"), std::out_of_range);
  try {
    s.add_adjustment("blur", "Mine");
    FAIL();
  } catch (const errors::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown adjustment 'blur'");
  }
  EXPECT_EQ(s.layers.size(), 1u);
}

TEST(LayerStack, RemoveKeepsTheActiveLayer) {
  struct Case {
    int active, index, want_active;
    std::vector<std::string> left;
  };
  for (const auto& c : std::vector<Case>{{1, 1, 0, {"A", "C"}},
                                         {2, 0, 1, {"B", "C"}},
                                         {0, 0, 0, {"B", "C"}},
                                         {0, 2, 0, {"A", "B"}}}) {
    LayerStack s(flat_rgb({8, 8}, 0), "A");
    s.add("B");
    s.add("C");
    s.active = c.active;
    EXPECT_TRUE(s.remove(c.index));
    EXPECT_EQ(s.active, c.want_active);
    EXPECT_EQ(s.layers[0].name, c.left[0]);
    EXPECT_EQ(s.layers[1].name, c.left[1]);
  }
  LayerStack one(flat_rgb({8, 8}, 0));
  EXPECT_FALSE(one.remove(0));
  one.add();
  EXPECT_FALSE(one.remove(-1));
  EXPECT_FALSE(one.remove(2));
}

TEST(LayerStack, SetClampsOpacityAndRefusesUnknownBlends) {
  LayerStack s(flat_rgb({8, 8}, 0));
  for (const auto& [given, stored] :
       std::vector<std::pair<double, int>>{{150, 100}, {-3, 0}, {55.9, 55}}) {
    s.set(0, {.opacity = given});
    EXPECT_EQ(s.layers[0].opacity, stored);
  }
  s.set(0, {.blend = "screen"});
  try {
    s.set(0, {.visible = false, .opacity = 10, .blend = "dissolve", .name = "X"});
    FAIL();
  } catch (const errors::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown blend 'dissolve'");
  }
  EXPECT_EQ(s.layers[0].blend, "screen");
  EXPECT_EQ(s.layers[0].opacity, 55);
  EXPECT_TRUE(s.layers[0].visible);
  EXPECT_EQ(s.layers[0].name, "Retouch");
  EXPECT_THROW(s.set(3, {.visible = false}), std::out_of_range);
}

TEST(LayerStack, SetGivesAnAdjustmentANewRecord) {
  LayerStack s(flat_rgb({8, 8}, 0));
  s.add_adjustment("colour");
  const LayerStack undo = s.snapshot();
  s.set(1, {.opacity = 40, .numbers = {{"saturation", 20.0}, {"nonsense", 1.0}}});
  const auto& now = *s.layers[1].adjustment;
  EXPECT_EQ(std::get<double>(now.at("saturation")), 20.0);
  EXPECT_EQ(std::get<double>(now.at("warmth")), 0.0);
  EXPECT_FALSE(now.count("nonsense"));
  EXPECT_EQ(s.layers[1].opacity, 40);
  EXPECT_EQ(std::get<double>(undo.layers[1].adjustment->at("saturation")), 0.0);
  // On a paint layer the numbers change nothing.
  s.set(0, {.numbers = {{"saturation", 20.0}}});
  EXPECT_FALSE(s.layers[0].is_adjustment());
}

TEST(LayerStack, SnapshotHasRecordsOfItsOwnAndSharesBuffers) {
  LayerStack s(flat_rgb({300, 300}, 50));
  s.record({0, 0, 4, 4}, flat_rgb({4, 4}, 50), flat_rgb({4, 4}, 60));
  LayerStack snap = s.snapshot();
  s.set(0, {.visible = false});
  EXPECT_TRUE(snap.layers[0].visible);
  EXPECT_EQ(snap.layers[0].pixels, s.layers[0].pixels);
  EXPECT_EQ(snap.base, s.base);
  const cv::Mat before = snap.composite();
  s.own();
  EXPECT_NE(snap.layers[0].pixels, s.layers[0].pixels);
  s.set(0, {.visible = true});
  s.record({0, 0, 4, 4}, flat_rgb({4, 4}, 60), flat_rgb({4, 4}, 90));
  EXPECT_TRUE(same(snap.composite(), before));
  EXPECT_EQ(s.composite().at<cv::Vec3b>(0, 0)[0], 90);
}

// ---------------------------------------------------------------------------- painting into it

TEST(Record, KeepsTheAfterColourWhereverAPixelChanged) {
  LayerStack s(flat_rgb({300, 200}, 100));
  const cv::Mat cut = noise({20, 10}, CV_8UC3, 5);
  EXPECT_FALSE(s.record({10, 10, 30, 20}, cut, cut));
  EXPECT_EQ(s.layers[0].pixels, nullptr);
  EXPECT_FALSE(s.layers[0].bbox);

  cv::Mat after = cut.clone();
  after.at<cv::Vec3b>(4, 7)[1] += 1;
  EXPECT_TRUE(s.record({10, 10, 30, 20}, cut, after));
  const Layer& l = s.layers[0];
  ASSERT_NE(l.pixels, nullptr);
  EXPECT_EQ(l.pixels->size, cv::Size(300, 200));
  EXPECT_EQ(l.pixels->crop({17, 14, 18, 15}).at<cv::Vec3b>(0, 0), after.at<cv::Vec3b>(4, 7));
  EXPECT_EQ(l.mask->crop({17, 14, 18, 15}).at<std::uint8_t>(0, 0), 255);
  EXPECT_EQ(cv::countNonZero(l.mask->crop({0, 0, 300, 200})), 1);
  EXPECT_EQ(l.bbox, (Box{10, 10, 30, 20}));

  cv::Mat other = flat_rgb({5, 5}, 100);
  cv::Mat changed = flat_rgb({5, 5}, 101);
  EXPECT_TRUE(s.record({200, 150, 205, 155}, other, changed));
  EXPECT_EQ(s.layers[0].bbox, (Box{10, 10, 205, 155}));
  EXPECT_THROW(s.record({0, 0, 5, 5}, other, flat_rgb({4, 5}, 1)), std::invalid_argument);
}

TEST(Record, RefusesAnAdjustmentLayer) {
  LayerStack s(flat_rgb({50, 50}, 100));
  s.add_adjustment("light");
  const auto mask = s.layers[1].mask;
  EXPECT_FALSE(s.record({0, 0, 5, 5}, flat_rgb({5, 5}, 1), flat_rgb({5, 5}, 2)));
  EXPECT_EQ(s.layers[1].mask, mask);
  EXPECT_TRUE(mask->empty());
}

TEST(Hide, LowersTheMaskAlongTheSegment) {
  LayerStack s(flat_rgb({120, 100}, 100));
  EXPECT_FALSE(s.hide({50, 50}, {50, 50}, 20));  // never painted: no mask
  s.record({0, 0, 120, 100}, flat_rgb({120, 100}, 100), flat_rgb({120, 100}, 200));
  s.own();
  EXPECT_FALSE(s.hide({-100, -100}, {-90, -100}, 20));
  const auto box = s.hide({50.5, 50}, {50.5, 50}, 20, 45);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (Box{28, 28, 72, 72}));
  const Tiles& m = *s.layers[0].mask;
  const auto at = [&](int x, int y) { return m.crop({x, y, x + 1, y + 1}).at<std::uint8_t>(0, 0); };
  EXPECT_EQ(at(60, 50), 0);    // 9.5 from the centre, in the core
  EXPECT_EQ(at(66, 50), 128);  // 15.5: footprint 0.5, 127.5 rounds to even
  EXPECT_EQ(at(71, 50), 255);  // 20.5: untouched
  s.hide({50.5, 50}, {50.5, 50}, 20, 45);
  EXPECT_EQ(at(66, 50), 64);
  EXPECT_EQ(s.layers[0].bbox, (Box{0, 0, 120, 100}));
}

TEST(Hide, SoftnessIsClampedAndTheRimNeverUnderOnePixel) {
  // softness -10 acts as 0 (a one-pixel rim), 150 as 100 (fades from the segment itself).
  for (const auto& [softness, at_18_5] :
       std::vector<std::pair<double, int>>{{-10, 0}, {0, 0}, {150, 236}, {100, 236}}) {
    LayerStack s(flat_rgb({100, 100}, 100));
    s.record({0, 0, 100, 100}, flat_rgb({100, 100}, 100), flat_rgb({100, 100}, 200));
    s.hide({50.5, 50}, {50.5, 50}, 20, softness);
    EXPECT_EQ(s.layers[0].mask->crop({69, 50, 70, 51}).at<std::uint8_t>(0, 0), at_18_5) << softness;
  }
  LayerStack s(flat_rgb({10, 10}, 100));
  s.record({0, 0, 10, 10}, flat_rgb({10, 10}, 100), flat_rgb({10, 10}, 200));
  s.hide({5, 5}, {5, 5}, 0.5, 45);  // feather 1.0: (0.5 - 0) / 1 at the centre
  EXPECT_EQ(s.layers[0].mask->crop({5, 5, 6, 6}).at<std::uint8_t>(0, 0), 128);
}

TEST(Hide, OnAnAdjustmentLowersItsMaskOnly) {
  LayerStack s(flat_rgb({100, 100}, 100));
  s.add_adjustment("colour");
  s.own();
  ASSERT_TRUE(s.hide({50, 50}, {50, 50}, 10));
  const Layer& l = s.layers[1];
  EXPECT_EQ(l.pixels, nullptr);
  EXPECT_EQ(l.bbox, (Box{0, 0, 100, 100}));
  EXPECT_FALSE(detail::solid(l.mask.get()));
  EXPECT_EQ(l.mask->crop({50, 50, 51, 51}).at<std::uint8_t>(0, 0), 0);
}

TEST(Own, GivesNewObjectsThatShareEverySquare) {
  LayerStack s(flat_rgb({600, 300}, 100));
  s.add_adjustment("colour");
  s.own();
  s.hide({10, 10}, {10, 10}, 5);
  const auto first = s.layers[1].mask;
  s.own();
  const auto second = s.layers[1].mask;
  EXPECT_NE(first, second);
  EXPECT_EQ(objects(first->images()), objects(second->images()));
  EXPECT_EQ(s.layers[1].pixels, nullptr);
  EXPECT_THROW(s.own(7), std::out_of_range);
}

TEST(Crop, CutsThePhotoAndEveryLayer) {
  LayerStack s(noise({1000, 700}, CV_8UC3, 3));
  s.record({50, 40, 300, 200}, flat_rgb({250, 160}, 0), flat_rgb({250, 160}, 9));
  s.add();
  s.record({950, 650, 1000, 700}, flat_rgb({50, 50}, 0), flat_rgb({50, 50}, 9));
  s.add();  // never painted
  s.add_adjustment("colour");
  const LayerStack kept = s.snapshot();
  s.crop({100, 50, 900, 650});
  EXPECT_EQ(s.size(), cv::Size(800, 600));
  EXPECT_TRUE(same(*s.base, (*kept.base)(cv::Rect(100, 50, 800, 600))));
  EXPECT_EQ(s.layers[0].bbox, (Box{0, 0, 200, 150}));
  EXPECT_FALSE(s.layers[1].bbox);
  ASSERT_NE(s.layers[1].pixels, nullptr);
  // Only the partial squares of the last column and row: 800 = 3 x 256 + 32, 600 = 2 x 256 + 88.
  EXPECT_EQ(s.layers[1].pixels->stored(), 4u + 3u - 1u);
  EXPECT_EQ(s.layers[2].pixels, nullptr);
  EXPECT_EQ(s.layers[3].bbox, (Box{0, 0, 800, 600}));
  EXPECT_EQ(s.layers[3].mask->fill, 255);
  EXPECT_EQ(s.layers[0].pixels->crop({10, 10, 11, 11}).at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
  EXPECT_EQ(kept.size(), cv::Size(1000, 700));
  EXPECT_THROW(s.crop({0, 0, 900, 10}), std::invalid_argument);
}

TEST(Flatten, StartsAfreshOnThePicture) {
  LayerStack s(flat_rgb({20, 20}, 0));
  s.add();
  s.add_adjustment("light");
  s.add();
  s.add();
  s.flatten(cv::Mat(30, 10, CV_8UC1, cv::Scalar(40)));
  ASSERT_EQ(s.layers.size(), 1u);
  EXPECT_EQ(s.layers[0].name, "Retouch");
  EXPECT_EQ(s.active, 0);
  EXPECT_TRUE(same(*s.base, flat_rgb({10, 30}, 40)));
}

// ------------------------------------------------------------------------------- compositing

// A stack over a flat base with one paint layer of flat colour and a flat mask over everything.
LayerStack painted(int below, int colour, int mask, const std::string& blend, int opacity) {
  LayerStack s(flat_rgb({4, 4}, below));
  Layer& l = s.own();
  l.pixels->paste(flat_rgb({4, 4}, colour), {0, 0});
  l.mask->paste(cv::Mat(4, 4, CV_8UC1, cv::Scalar(mask)), {0, 0});
  l.bbox = Box{0, 0, 4, 4};
  s.set(0, {.opacity = static_cast<double>(opacity), .blend = blend});
  return s;
}

TEST(Composite, BlendModesGiveTheWorkedValues) {
  struct Case {
    std::string blend;
    int opacity, below, layer, mask, want;
  };
  for (const auto& c : std::vector<Case>{{"normal", 50, 100, 200, 255, 150},
                                         {"normal", 100, 100, 200, 128, 150},
                                         {"multiply", 100, 128, 128, 255, 64},
                                         {"screen", 100, 128, 128, 255, 192},
                                         {"overlay", 100, 100, 200, 255, 157},
                                         {"overlay", 100, 200, 100, 255, 188},
                                         {"overlay", 100, 127, 255, 255, 254},
                                         {"overlay", 100, 128, 255, 255, 255},
                                         {"soft_light", 100, 128, 255, 255, 192},
                                         {"soft_light", 100, 128, 0, 255, 64},
                                         {"multiply", 100, 77, 3, 0, 77},
                                         {"soft_light", 100, 77, 3, 0, 77}}) {
    const cv::Mat out = painted(c.below, c.layer, c.mask, c.blend, c.opacity).composite();
    EXPECT_EQ(out.at<cv::Vec3b>(2, 2), cv::Vec3b::all(static_cast<std::uint8_t>(c.want)))
        << c.blend << " " << c.layer << " over " << c.below;
  }
}

TEST(Composite, GeneralPathEqualsTheShortcutForEveryPair) {
  // Below x, layer y, for all 65,536 pairs, through a mask that is 255 everywhere but stored.
  cv::Mat below(256, 256, CV_8UC3), top(256, 256, CV_8UC3);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      below.at<cv::Vec3b>(y, x) = cv::Vec3b(x, x, x);
      top.at<cv::Vec3b>(y, x) = cv::Vec3b(y, 255 - y, y);
    }
  }
  LayerStack s(below);
  Layer& l = s.own();
  l.pixels->paste(top, {0, 0});
  l.mask->paste(cv::Mat(256, 256, CV_8UC1, cv::Scalar(255)), {0, 0});
  l.bbox = Box{0, 0, 256, 256};
  EXPECT_TRUE(same(s.composite(), top));
}

TEST(Composite, WithNothingTakingPartIsTheBase) {
  const cv::Mat base = noise({60, 50}, CV_8UC3, 8);
  LayerStack s(base);
  s.add_adjustment("colour", std::nullopt, {{"saturation", 50.0}});
  s.set(1, {.visible = false});
  s.add();
  s.set(2, {.opacity = 0});
  const cv::Mat out = s.composite(Box{5, 5, 25, 15});
  EXPECT_TRUE(same(out, base(cv::Rect(5, 5, 20, 10))));
  EXPECT_NE(out.data, s.base->data);
}

TEST(Composite, UptoLeavesTheLayerAndThoseAboveOut) {
  const cv::Mat base = noise({60, 50}, CV_8UC3, 9);
  LayerStack s(base);
  s.record({0, 0, 10, 10}, flat_rgb({10, 10}, 0), flat_rgb({10, 10}, 1));
  s.add_adjustment("light", std::nullopt, {{"brightness", 40.0}});
  EXPECT_TRUE(same(s.composite(std::nullopt, 0), base));
  const cv::Mat under = s.composite(std::nullopt, 1);
  EXPECT_EQ(under.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 1, 1));
  EXPECT_TRUE(same(under(cv::Rect(20, 20, 10, 10)), base(cv::Rect(20, 20, 10, 10))));
  EXPECT_FALSE(same(s.composite(), under));
}

TEST(Composite, OnlyTheLayersRegionInsideTheBoxIsComposed) {
  const cv::Mat base = noise({100, 100}, CV_8UC3, 10);
  LayerStack s(base);
  Layer& l = s.own();
  l.pixels->paste(flat_rgb({100, 100}, 255), {0, 0});
  l.mask->paste(cv::Mat(100, 100, CV_8UC1, cv::Scalar(255)), {0, 0});
  l.bbox = Box{15, 0, 100, 100};
  const cv::Mat out = s.composite(Box{10, 10, 20, 20});
  EXPECT_TRUE(same(out(cv::Rect(0, 0, 5, 10)), base(cv::Rect(10, 10, 5, 10))));
  EXPECT_TRUE(same(out(cv::Rect(5, 0, 5, 10)), flat_rgb({5, 10}, 255)));
  s.layers[0].bbox = Box{20, 0, 100, 100};
  EXPECT_TRUE(same(s.composite(Box{10, 10, 20, 20}), base(cv::Rect(10, 10, 10, 10))));
}

// Paints random marks on the active layer the way the editor does.
// The redraw, with the returned picture written over to show it holds nothing kept.
cv::Mat redraw_of(const LayerStack& s, LayerStack::Redraw& redraw) {
  cv::Mat out = s.composite(redraw);
  const cv::Mat copy = out.clone();
  out.setTo(cv::Scalar::all(1));
  return copy;
}

void paint_marks(LayerStack& s, unsigned seed, int count) {
  std::mt19937 rng(seed);
  s.own();
  for (int i = 0; i < count; ++i) {
    const int x = static_cast<int>(rng() % (s.size().width - 40));
    const int y = static_cast<int>(rng() % (s.size().height - 40));
    const Box box{x, y, x + 40, y + 40};
    const cv::Mat before = s.composite(box);
    cv::Mat after = before.clone();
    cv::circle(after, {20, 20}, 15, cv::Scalar(rng() % 256, rng() % 256, rng() % 256), -1);
    s.record(box, before, after);
    if (i % 3 == 0) s.hide({x + 20.0, y + 20.0}, {x + 30.0, y + 25.0}, 8);
  }
}

TEST(Composite, BoxEqualsTheWholeCompositeInsideIt) {
  const cv::Mat base = noise({333, 270}, CV_8UC3, 11);
  LayerStack paint_only(base);
  paint_marks(paint_only, 1, 20);
  paint_only.add();
  paint_only.set(1, {.opacity = 70, .blend = "overlay"});
  paint_marks(paint_only, 2, 20);
  const cv::Mat whole = paint_only.composite();
  for (const Box& b : {Box{0, 0, 40, 40}, Box{100, 50, 180, 200}, Box{300, 230, 333, 270}}) {
    EXPECT_TRUE(same(paint_only.composite(b), whole(b.rect())));
  }
}

TEST(Composite, BoxWithLiveAdjustmentsMatchesTheWholePhoto) {
  // Colour, Lighting with contrast and Sharpen over painted work: a redrawn rectangle shows no
  // seam, because Lighting turns about the whole picture's pivot, not the rectangle's own mean.
  cv::Mat base = noise({400, 300}, CV_8UC3, 12);
  cv::GaussianBlur(base, base, {0, 0}, 3);
  LayerStack s(base);
  paint_marks(s, 3, 15);
  s.add_adjustment("colour", std::nullopt, {{"saturation", 25.0}, {"warmth", 10.0}});
  s.add_adjustment("light", std::nullopt, {{"contrast", 30.0}});
  s.add_adjustment("sharpen");
  s.active = 0;
  const cv::Mat whole = s.composite();
  for (const Box& b : {Box{0, 0, 30, 30}, Box{120, 80, 160, 140}, Box{370, 270, 400, 300}}) {
    const cv::Mat part = s.composite(b);
    ASSERT_EQ(part.size(), cv::Size(b.width(), b.height()));
    EXPECT_TRUE(same(part, whole(b.rect()))) << b.left << "," << b.top;
  }
  // The editor's order: record a segment, then compose its box.
  paint_marks(s, 4, 1);
  s.composite();
  const Box b{200, 100, 260, 160};
  EXPECT_TRUE(same(s.composite(b), s.composite()(b.rect())));
}

TEST(Composite, SharpenAtZeroLeavesThePictureAlone) {
  const cv::Mat base = noise({64, 48}, CV_8UC3, 13);
  LayerStack s(base);
  s.add_adjustment("sharpen", std::nullopt, {{"amount", 0.0}});
  EXPECT_TRUE(same(s.composite(), base));
  EXPECT_TRUE(same(s.composite(Box{0, 0, 10, 10}), base(cv::Rect(0, 0, 10, 10))));
}

TEST(Composite, AMaskedAdjustmentLeavesTheShortcutWithTheSamePicture) {
  cv::Mat base = noise({300, 300}, CV_8UC3, 14);
  LayerStack s(base);
  s.add_adjustment("colour", std::nullopt, {{"saturation", 60.0}});
  const cv::Mat before = s.composite();
  s.own();
  s.hide({10, 10}, {10, 10}, 4);
  EXPECT_FALSE(detail::solid(s.layers[1].mask.get()));
  const cv::Mat after = s.composite();
  EXPECT_TRUE(same(after(cv::Rect(100, 100, 200, 200)), before(cv::Rect(100, 100, 200, 200))));
  EXPECT_FALSE(same(after(cv::Rect(0, 0, 20, 20)), before(cv::Rect(0, 0, 20, 20))));
}

// ------------------------------------------------------------------------------- screen copies

TEST(Scaled, ScalesBboxesAndKeepsEveryLayer) {
  struct Case {
    Box bbox;
    std::optional<Box> want;
  };
  for (const auto& c : std::vector<Case>{{{150, 150, 200, 250}, Box{25, 25, 51, 76}},
                                         {{310, 120, 400, 160}, std::nullopt},
                                         {{50, 120, 99, 160}, Box{0, 10, 1, 31}},
                                         {{50, 120, 98, 160}, std::nullopt},
                                         {{50, 50, 400, 400}, Box{0, 0, 100, 100}}}) {
    LayerStack s(flat_rgb({500, 500}, 30));
    s.record({0, 0, 2, 2}, flat_rgb({2, 2}, 0), flat_rgb({2, 2}, 5));
    s.layers[0].bbox = c.bbox;
    const LayerStack copy = s.scaled({100, 100, 300, 300}, {100, 100});
    EXPECT_EQ(copy.layers[0].bbox, c.want) << c.bbox.left;
    EXPECT_NE(copy.layers[0].pixels, nullptr);
  }
  LayerStack big(flat_rgb({400, 300}, 30));
  big.record({0, 0, 2, 2}, flat_rgb({2, 2}, 0), flat_rgb({2, 2}, 5));
  big.layers[0].bbox = Box{1234, 567, 1300, 600};
  EXPECT_EQ(big.scaled({0, 0, 4000, 3000}, {800, 600}).layers[0].bbox, (Box{246, 113, 261, 121}));
}

TEST(Scaled, IsASelfContainedCopyAtScreenSize) {
  const cv::Mat base = noise({600, 400}, CV_8UC3, 15);
  LayerStack s(base);
  paint_marks(s, 5, 10);
  s.add();  // never painted
  s.add_adjustment("light", std::nullopt, {{"contrast", 30.0}});
  s.set(2, {.visible = false});
  s.active = 1;
  const auto images_before = objects(s.images());
  const LayerStack copy = s.scaled({100, 50, 500, 350}, {200, 150});
  EXPECT_EQ(copy.base->size(), cv::Size(200, 150));
  EXPECT_EQ(copy.layers.size(), 3u);
  EXPECT_EQ(copy.active, 1);
  EXPECT_FALSE(copy.layers[2].visible);
  EXPECT_EQ(copy.layers[1].pixels, nullptr);
  EXPECT_EQ(copy.layers[1].mask, nullptr);
  EXPECT_FALSE(copy.layers[1].bbox);
  EXPECT_EQ(copy.layers[2].bbox, (Box{0, 0, 200, 150}));
  EXPECT_TRUE(same(copy.layers[2].mask->crop({0, 0, 200, 150}),
                   cv::Mat(150, 200, CV_8UC1, cv::Scalar(255))));
  EXPECT_EQ(copy.layers[2].adjustment, s.layers[2].adjustment);
  // 200 x 150 is no multiple of 256: the copy's untouched mask stores its partial square.
  EXPECT_FALSE(detail::solid(copy.layers[2].mask.get()));
  EXPECT_EQ(objects(s.images()), images_before);
  for (const auto& p : objects(copy.images())) EXPECT_FALSE(images_before.count(p));
  // Later painting on the source does not reach the copy.
  const cv::Mat shown = copy.composite();
  s.active = 0;
  paint_marks(s, 6, 5);
  EXPECT_TRUE(same(copy.composite(), shown));

  // Zoomed in, and a region that reaches past the photo (black there), and a zero-width region.
  const LayerStack in = s.scaled({590, 390, 610, 410}, {80, 80});
  EXPECT_EQ(in.base->size(), cv::Size(80, 80));
  EXPECT_EQ(in.base->at<cv::Vec3b>(79, 79), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(s.scaled({10, 10, 10, 20}, {30, 5}).base->size(), cv::Size(30, 5));
}

TEST(Scaled, ARedrawFromKeptPicturesEqualsAFreshComposite) {
  // A screen copy with painted work under Colour, Lighting and Sharpen, large enough for the
  // mixes to run in bands; after each change a redraw that reuses the kept pictures matches a
  // composite made from nothing.
  cv::Mat base = noise({900, 600}, CV_8UC3, 16);
  cv::GaussianBlur(base, base, {0, 0}, 2);
  LayerStack full(base);
  paint_marks(full, 7, 12);
  full.add();
  paint_marks(full, 8, 12);
  full.add_adjustment("colour", std::nullopt, {{"saturation", 20.0}});
  full.add_adjustment("light", std::nullopt, {{"contrast", 30.0}});
  full.add_adjustment("sharpen");
  LayerStack s = full.scaled({0, 0, 900, 600}, {450, 300});
  LayerStack::Redraw redraw;
  struct Step {
    const char* what;
    std::function<void()> change;
    int kept;  // layers whose kept picture survives the change
    bool top_kept = false;
  };
  const std::vector<Step> steps = {
      {"first redraw", [] {}, 0},
      {"nothing moved", [] {}, 5},
      {"Colour opacity", [&] { s.set(2, {.opacity = 60}); }, 2, true},
      {"Colour opacity again", [&] { s.set(2, {.opacity = 35}); }, 2, true},
      {"Sharpen amount",
       [&] {
         s.set(4, {.numbers = {{"amount", 80.0}}});
       },
       4},
      {"paint layer blend", [&] { s.set(1, {.blend = "multiply"}); }, 1},
      {"Lighting hidden", [&] { s.set(3, {.visible = false}); }, 3, false},
      {"Lighting contrast, shown",
       [&] {
         s.set(3, {.visible = true, .numbers = {{"contrast", -20.0}}});
       },
       3},
      {"first layer opacity", [&] { s.set(0, {.opacity = 0}); }, 0},
      {"Colour removed", [&] { s.remove(2); }, 2},
      {"a new photo",
       [&] {
         s = s.scaled({0, 0, 450, 300}, {450, 300});
       },
       0},
  };
  for (const Step& step : steps) {
    step.change();
    // Held, so that a freed picture's address cannot come back for a new one.
    const std::vector<LayerStack::Redraw::Step> before = redraw.steps;
    const cv::Mat fast = redraw_of(s, redraw);
    EXPECT_TRUE(same(fast, s.composite())) << step.what;
    ASSERT_EQ(redraw.steps.size(), s.layers.size()) << step.what;
    const int k = step.kept;
    for (int i = 0; i < k; ++i)
      EXPECT_EQ(redraw.steps[i].after.data, before[i].after.data) << step.what << ", layer " << i;
    if (k < static_cast<int>(before.size()) && k < static_cast<int>(s.layers.size())) {
      EXPECT_NE(redraw.steps[k].after.data, before[k].after.data) << step.what;
      // An adjustment whose numbers and input stayed keeps its adjusted picture.
      if (step.top_kept) {
        EXPECT_EQ(redraw.steps[k].top.data, before[k].top.data) << step.what;
      }
    }
  }
}

TEST(Scaled, ShowsLightingWithThePhotosPivot) {
  // A screen copy of the top-left corner turns its contrast about the whole photo's mean, so it
  // looks like the full composite there, not like a picture of its own.
  cv::Mat base(200, 200, CV_8UC3, cv::Scalar::all(200));
  base(cv::Rect(0, 0, 50, 50)).setTo(cv::Scalar::all(40));
  LayerStack s(base);
  s.add_adjustment("light", std::nullopt, {{"contrast", 50.0}});
  const cv::Mat whole = s.composite();
  const LayerStack copy = s.scaled({0, 0, 50, 50}, {50, 50});
  EXPECT_TRUE(same(copy.composite(), whole(cv::Rect(0, 0, 50, 50))));
}

}  // namespace
}  // namespace core::layers
