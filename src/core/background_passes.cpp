#include "core/background_passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "core/background.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "core/matte.h"
#include "core/runner.h"

namespace core::background {

namespace {

// Row bands for the whole-plane passes, one band per worker. A band [y0, y1) is computed from the
// window of rows [a, b) that reaches `halo` rows beyond it on each side (clamped to the frame).
// Every filter inside a window treats the window's edge as the frame's edge; an error made there
// travels inwards by at most the filters' combined reach, so with a halo at least that wide the
// band's own rows come out exactly as from one pass over the whole plane. Working in bands also
// keeps each worker's planes small, so that they are reused from the heap instead of being
// freshly mapped (and page-faulted) for every call.
template <class Fn>
void by_bands(int rows, int halo, Fn&& fn) {
  const int per = std::max(48, 2 * halo);
  const int count = std::max(1, std::min(rows / per, cv::getNumThreads()));
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
    for (int s = r.start; s < r.end; ++s) {
      const int y0 = static_cast<int>(static_cast<long long>(rows) * s / count);
      const int y1 = static_cast<int>(static_cast<long long>(rows) * (s + 1) / count);
      if (y1 > y0) fn(y0, y1, std::max(0, y0 - halo), std::min(rows, y1 + halo));
    }
  });
}

// Half the height of OpenCV's Gaussian kernel for float data with the kernel derived from sigma.
int gaussian_reach(double sigma) { return ((cvRound(sigma * 8 + 1) | 1) - 1) / 2; }

// OpenCV's normalised box mean over a side x side window, default anchor and border.
cv::Mat box_mean(const cv::Mat& x, int side) {
  cv::Mat out;
  cv::boxFilter(x, out, -1, cv::Size(side, side));
  return out;
}

// The L2 distance transform with the 3x3 mask of an 8-bit 0/1 mask made row by row by
// `mask_rows(a, b)`, exact wherever the distance is at most `exact_to` px. The 3x3 mask moves at
// least 0.955 px per row, so such a distance is found within exact_to / 0.955 rows; a larger one
// may come out larger still in a band, which changes nothing for callers that only compare it
// with bounds of at most `exact_to` or clip it there.
template <class MaskRows>
cv::Mat distance_to_zero(int rows, int cols, double exact_to, MaskRows&& mask_rows) {
  const int halo = static_cast<int>(std::ceil(std::abs(exact_to) / 0.955)) + 2;
  cv::Mat out(rows, cols, CV_32F);
  by_bands(rows, halo, [&](int y0, int y1, int a, int b) {
    const cv::Mat mask = mask_rows(a, b);
    cv::Mat d;
    cv::distanceTransform(mask, d, cv::DIST_L2, 3, CV_32F);
    d.rowRange(y0 - a, y1 - a).copyTo(out.rowRange(y0, y1));
  });
  return out;
}

inline float clip01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

// The guided filter's result and the guide's local variance, which share their box means.
struct GuidedParts {
  cv::Mat fitted;     // mean(a) * guide + mean(b), not clipped
  cv::Mat local_var;  // mean(guide^2) - mean(guide)^2
};

GuidedParts guided_parts(const cv::Mat& guide, const cv::Mat& src, int radius, double eps) {
  CV_Assert(guide.type() == CV_32F && src.type() == CV_32F && guide.size() == src.size());
  const int h = guide.rows, w = guide.cols;
  // The four maps whose local means the fit needs, as the channels of one image, so that one box
  // filter pass serves them all.
  cv::Mat four(h, w, CV_32FC4);
  {
    for (int y = 0; y < h; ++y) {
      const float* g = guide.ptr<float>(y);
      const float* s = src.ptr<float>(y);
      float* q = four.ptr<float>(y);
      for (int x = 0; x < w; ++x, q += 4) {
        q[0] = g[x];
        q[1] = s[x];
        q[2] = g[x] * s[x];
        q[3] = g[x] * g[x];
      }
    }
  }
  const cv::Mat means = box_mean(four, radius);
  const float e = static_cast<float>(eps);
  cv::Mat ab(h, w, CV_32FC2), var(h, w, CV_32F);
  {
    for (int y = 0; y < h; ++y) {
      const float* m = means.ptr<float>(y);
      float* q = ab.ptr<float>(y);
      float* pv = var.ptr<float>(y);
      for (int x = 0; x < w; ++x, m += 4, q += 2) {
        const float m_i = m[0], m_p = m[1];
        const float v = m[3] - m_i * m_i;
        const float slope = (m[2] - m_i * m_p) / (v + e);
        q[0] = slope;
        q[1] = m_p - slope * m_i;
        pv[x] = v;
      }
    }
  }
  const cv::Mat mean_ab = box_mean(ab, radius);
  cv::Mat fitted(h, w, CV_32F);
  {
    for (int y = 0; y < h; ++y) {
      const float* m = mean_ab.ptr<float>(y);
      const float* g = guide.ptr<float>(y);
      float* q = fitted.ptr<float>(y);
      for (int x = 0; x < w; ++x) q[x] = m[2 * x] * g[x] + m[2 * x + 1];
    }
  }
  return {fitted, var};
}

}  // namespace

namespace detail {

cv::Mat guided(const cv::Mat& guide, const cv::Mat& src, int radius, double eps) {
  return guided_parts(guide, src, radius, eps).fitted;
}

}  // namespace detail

cv::Mat refine_edge(const cv::Mat& img, int radius, double eps, double reach) {
  if (img.type() != CV_8UC4 || !(reach > 0)) return img;
  const int h = img.rows, w = img.cols;
  if (h == 0 || w == 0) return img.clone();
  // OpenCV refuses a window below 1 px; let it say so before any band starts.
  if (radius < 1) box_mean(cv::Mat(1, 1, CV_32F, cv::Scalar(0)), radius);
  // Without a positive regulariser a flat guide divides 0 by 0 and the alpha becomes undefined.
  if (!(eps > 0)) throw errors::ValueError("the edge refinement needs a positive regulariser");

  // Inside: alpha above one half, as 8-bit 0/1.
  const cv::Mat distance = distance_to_zero(h, w, reach, [&](int a, int b) {
    cv::Mat inside(b - a, w, CV_8U);
    for (int y = a; y < b; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(y);
      std::uint8_t* q = inside.ptr<std::uint8_t>(y - a);
      for (int x = 0; x < w; ++x) q[x] = static_cast<float>(p[4 * x + 3]) / 255.f > 0.5f ? 1 : 0;
    }
    return inside;
  });

  const float e = static_cast<float>(eps);
  const float far = static_cast<float>(reach);
  // Two box means, the 5x5 median and the Gaussian of sigma 1 each reach a few rows further.
  const int halo = 2 * (radius / 2 + 1) + 2 + gaussian_reach(1.0) + 1;
  cv::Mat out(h, w, CV_8UC4);
  by_bands(h, halo, [&](int y0, int y1, int a, int b) {
    const int n = b - a;
    // The guide is the grey (ITU-R 601-2 luma) of the cut-out's own colour channels.
    const cv::Mat grey = image::to_grey(img.rowRange(a, b));
    cv::Mat alpha(n, w, CV_32F), guide(n, w, CV_32F);
    for (int y = 0; y < n; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(a + y);
      const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
      float* pa = alpha.ptr<float>(y);
      float* pg = guide.ptr<float>(y);
      for (int x = 0; x < w; ++x, p += 4) {
        pa[x] = static_cast<float>(p[3]) / 255.f;
        pg[x] = static_cast<float>(g[x]) / 255.f;
      }
    }
    const GuidedParts parts = guided_parts(guide, alpha, radius, eps);

    // How much alpha each pixel loses: the excess over the fit, where the grey varies, in the
    // band just inside the outline.
    cv::Mat drop(n, w, CV_32F);
    for (int y = 0; y < n; ++y) {
      const float* pa = alpha.ptr<float>(y);
      const float* pf = parts.fitted.ptr<float>(y);
      const float* pv = parts.local_var.ptr<float>(y);
      const float* pd = distance.ptr<float>(a + y);
      float* q = drop.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        if (!(pd[x] > 0.f && pd[x] <= far)) {
          q[x] = 0.f;
          continue;
        }
        const float confidence = clip01(pv[x] / (pv[x] + e));
        q[x] = clip01(pa[x] - clip01(pf[x])) * confidence;
      }
    }
    cv::Mat median, smooth;
    cv::medianBlur(drop, median, 5);
    cv::GaussianBlur(median, smooth, cv::Size(0, 0), 1.0, 1.0);

    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(y);
      const float* pa = alpha.ptr<float>(y - a);
      const float* pd = smooth.ptr<float>(y - a);
      std::uint8_t* q = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < w; ++x, p += 4, q += 4) {
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        q[3] = static_cast<std::uint8_t>(clip01(pa[x] - pd[x]) * 255.f + 0.5f);
      }
    }
  });
  return out;
}

cv::Mat decontaminate(const cv::Mat& img, double power, double radius, double solid_at,
                      double ring) {
  if (img.type() != CV_8UC4 || !(power > 0)) return img;
  const int h = img.rows, w = img.cols;
  if (h == 0 || w == 0) return img;

  const float solid_level = static_cast<float>(solid_at);
  auto is_solid = [solid_level](std::uint8_t a) { return static_cast<float>(a) >= solid_level; };
  const cv::Mat distance =
      distance_to_zero(h, w, std::max(std::abs(ring), SPECK_BAND), [&](int a, int b) {
        cv::Mat solid(b - a, w, CV_8U);
        for (int y = a; y < b; ++y) {
          const std::uint8_t* p = img.ptr<std::uint8_t>(y);
          std::uint8_t* q = solid.ptr<std::uint8_t>(y - a);
          for (int x = 0; x < w; ++x) q[x] = is_solid(p[4 * x + 3]) ? 1 : 0;
        }
        return solid;
      });
  // Solid pixels have a distance of at least one step; the others 0.
  if (cv::countNonZero(distance) == 0) return img;

  const bool banded = ring != 0;
  const float ring_f = static_cast<float>(ring);
  // The core: solid pixels more than `ring` inside the solid edge, or every solid pixel when the
  // subject is thinner than that.
  bool deep_core = false;
  if (banded) {
    cv::Mat deep;
    cv::compare(distance, ring, deep, cv::CMP_GT);
    deep_core = cv::countNonZero(deep) > 0;
  }

  const float pw = static_cast<float>(power);
  const float trust = static_cast<float>(RING_TRUST);
  const float rim_trust = static_cast<float>(RING_TRUST / 10);
  const float band = static_cast<float>(SPECK_BAND);
  const int halo = gaussian_reach(radius) + 2 + 1;
  cv::Mat out(h, w, CV_8UC4);
  by_bands(h, halo, [&](int y0, int y1, int a, int b) {
    const int n = b - a;
    // The core (0 or 1) and the colour of the core as the four channels of one image, so that one
    // blur gives the normalised blur's weight and its three colour sums.
    cv::Mat four(n, w, CV_32FC4);
    for (int y = 0; y < n; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(a + y);
      const float* pd = distance.ptr<float>(a + y);
      float* q = four.ptr<float>(y);
      for (int x = 0; x < w; ++x, p += 4, q += 4) {
        const bool core = deep_core ? pd[x] > ring_f : is_solid(p[3]);
        const float k = core ? 1.f : 0.f;
        q[0] = k;
        q[1] = static_cast<float>(p[0]) * k;
        q[2] = static_cast<float>(p[1]) * k;
        q[3] = static_cast<float>(p[2]) * k;
      }
    }
    cv::Mat blurred;
    cv::GaussianBlur(four, blurred, cv::Size(0, 0), radius, radius);

    cv::Mat mixed(n, w, CV_8UC3);
    for (int y = 0; y < n; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(a + y);
      const float* pd = distance.ptr<float>(a + y);
      const float* sp = blurred.ptr<float>(y);
      std::uint8_t* q = mixed.ptr<std::uint8_t>(y);
      for (int x = 0; x < w; ++x, p += 4, sp += 4, q += 3) {
        const float wt = sp[0];
        if (wt <= 0.001f) {
          // Nothing to estimate from: the pixel keeps its own colour.
          q[0] = p[0];
          q[1] = p[1];
          q[2] = p[2];
          continue;
        }
        float keep = std::pow(clip01(static_cast<float>(p[3]) / solid_level), pw);
        if (banded) {
          if (is_solid(p[3])) {
            keep = 1.f - (1.f - clip01(pd[x] / ring_f)) * clip01(wt / trust);
          } else {
            keep = std::min(keep, 1.f - clip01(wt / rim_trust));
          }
        }
        const float div = std::max(wt, 1e-06f);
        for (int c = 0; c < 3; ++c) {
          const float own = static_cast<float>(p[c]);
          const float filled = sp[c + 1] / div;
          float v = (own - filled) * keep + filled;
          v = v < 0.f ? 0.f : (v > 255.f ? 255.f : v);
          q[c] = static_cast<std::uint8_t>(v);
        }
      }
    }

    // Bright specks near the solid edge take the colour of their 5x5 median.
    cv::Mat median;
    if (banded) cv::medianBlur(mixed, median, 5);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(y);
      const std::uint8_t* m = mixed.ptr<std::uint8_t>(y - a);
      const std::uint8_t* md = banded ? median.ptr<std::uint8_t>(y - a) : nullptr;
      const float* pd = distance.ptr<float>(y);
      std::uint8_t* q = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < w; ++x, p += 4, m += 3, q += 4) {
        const std::uint8_t* src = m;
        if (banded && pd[x] > 0.f && pd[x] <= band) {
          const std::uint8_t* mq = md + 3 * x;
          const double lift = (m[0] + m[1] + m[2]) / 3.0 - (mq[0] + mq[1] + mq[2]) / 3.0;
          if (lift > SPECK_LIFT) src = mq;
        }
        q[0] = src[0];
        q[1] = src[1];
        q[2] = src[2];
        q[3] = p[3];
      }
    }
  });
  return out;
}

cv::Mat harden(const cv::Mat& img, int lo, int hi) {
  if (img.type() != CV_8UC4) return img;
  // One table per channel: the colour channels map to themselves, the alpha snaps.
  std::vector<std::uint8_t> tables(256 * 4);
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < 3; ++c) tables[c * 256 + v] = static_cast<std::uint8_t>(v);
    tables[3 * 256 + v] = static_cast<std::uint8_t>(v < lo ? 0 : (v > hi ? 255 : v));
  }
  return image::apply_luts(img, tables);
}

cv::Mat smooth_alpha(const cv::Mat& img, double radius) {
  if (img.type() != CV_8UC4 || !(radius > 0)) return img;
  return image::put_alpha(img, image::gaussian_blur(image::get_alpha(img), radius));
}

cv::Mat flatten(const cv::Mat& img, const std::optional<Rgb>& color) {
  if (!color) return image::to_rgba(img);
  const cv::Scalar fill =
      image::colour(std::clamp((*color)[0], 0, 255), std::clamp((*color)[1], 0, 255),
                    std::clamp((*color)[2], 0, 255));
  return image::flatten(image::to_rgba(img), fill);
}

cv::Mat kept_whole(const cv::Mat& img) { return image::to_rgba(img); }

}  // namespace core::background

// ---------------------------------------------------------------------------- the cut-out run

namespace core::background {

namespace {

log::Logger& run_log() {
  static log::Logger& l = log::get_logger("core.background");
  return l;
}

std::mutex seams_lock;
detail::RawCut raw_cut_seam;
std::function<cv::Mat(const cv::Mat&)> edge_clean_seam;

void note(const Note& on_note, const std::string& sentence) {
  if (on_note) on_note(sentence);
}

const std::string ELLIPSIS = "\u2026";

cv::Mat raw_cut(const cv::Mat& img, bool matting, std::string_view model, const Note& on_note) {
  detail::RawCut seam;
  {
    std::lock_guard<std::mutex> hold(seams_lock);
    seam = raw_cut_seam;
  }
  return seam ? seam(img, matting, model, on_note) : detail::cut_out(img, matting, model, on_note);
}

cv::Mat clean_edge(const cv::Mat& raw) {
  std::function<cv::Mat(const cv::Mat&)> seam;
  {
    std::lock_guard<std::mutex> hold(seams_lock);
    seam = edge_clean_seam;
  }
  if (seam) return seam(raw);
  return decontaminate(refine_edge(raw));
}

}  // namespace

namespace detail {

cv::Mat cut_out(const cv::Mat& img, bool matting, std::string_view model, const Note& on_note) {
  const std::string engine = matting ? matting_model() : std::string(model);
  const std::string name = model_name(engine);
  if (engine == MATTE_MODEL) {
    note(on_note, "Finding the subject with " + name + ELLIPSIS);
    return matte::cut_out(img);
  }
  if (!has_session(engine)) note(on_note, "Loading " + name + ELLIPSIS);
  // Held for the whole run, even if another thread empties the store meanwhile.
  const SessionPtr session = ensure_model(engine);
  note(on_note, matting ? name + ": refining hair edges" + ELLIPSIS
                        : "Finding the subject with " + name + ELLIPSIS);
  return runner::cut_out(img, *session);
}

void set_raw_cut(RawCut cut) {
  std::lock_guard<std::mutex> hold(seams_lock);
  raw_cut_seam = std::move(cut);
}

void set_edge_clean(std::function<cv::Mat(const cv::Mat&)> clean) {
  std::lock_guard<std::mutex> hold(seams_lock);
  edge_clean_seam = std::move(clean);
}

}  // namespace detail

cv::Mat remove_bg(const cv::Mat& img, bool matting, std::string_view model, const Note& on_note) {
  cv::Mat raw;
  try {
    raw = raw_cut(img, matting, model, on_note);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    run_log().exception("removing the background with %s failed", model);
    // Only a failure the graphics card may have caused switches it off; a missing file or a
    // failed download reaches the caller as it is.
    if (!on_gpu() || !gpu_may_be_at_fault(failure)) throw;
    // A session whose provider failed is not used again: the cut is redone whole on the CPU.
    drop_gpu(errors::text(failure));
    note(on_note, "The GPU could not finish this photo \u2014 using the CPU");
    raw = raw_cut(img, matting, model, on_note);
  }

  // The runner's raw cut carries colour x alpha, and flattening multiplies by the alpha again,
  // which would leave a dark rim on the new background. The fallback therefore keeps the raw alpha
  // with the photo's own colour: the colour a cleaned cut-out has wherever it is solid.
  auto as_cut = [&] {
    run_log().exception("cleaning the cut-out's edge failed; using it as cut");
    return image::put_alpha(image::to_rgb(img), image::get_alpha(raw));
  };
  try {
    return clean_edge(raw);
  } catch (const cv::Exception&) {
    return as_cut();
  } catch (const std::bad_alloc&) {
    return as_cut();
  } catch (const errors::MemoryError&) {
    return as_cut();
  } catch (const errors::ValueError&) {
    return as_cut();
  } catch (const std::invalid_argument&) {
    return as_cut();
  } catch (const std::domain_error&) {
    return as_cut();
  } catch (const std::out_of_range&) {
    return as_cut();
  }
}

}  // namespace core::background
