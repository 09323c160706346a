// The photo editor's brush tools: the mask footprint and stroke, the tool in hand and its link to
// the options bar, and one segment of a drag painted through the brush engine.

#include "core/brush.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "core/retouch.h"
#include "core/suggest.h"
#include "ui/mask_edit.h"

namespace ui::mask_edit {

namespace suggest = core::suggest;

bool is_working(const std::string& core_tool) {
  return std::any_of(suggest::WORKING.begin(), suggest::WORKING.end(),
                     [&](const auto& row) { return row.first == core_tool; });
}

bool is_mask_tool(const std::string& tool) {
  return std::find(MASK_TOOLS.begin(), MASK_TOOLS.end(), tool) != MASK_TOOLS.end();
}

// ---- the mask footprint and stroke
// ----------------------------------------------------------------

std::optional<Box> _box(cv::Size size, cv::Point2d p0, cv::Point2d p1, double radius) {
  const int margin = static_cast<int>(radius) + 2;
  const int left = std::max(0, static_cast<int>(std::min(p0.x, p1.x)) - margin);
  const int top = std::max(0, static_cast<int>(std::min(p0.y, p1.y)) - margin);
  const int right = std::min(size.width, static_cast<int>(std::max(p0.x, p1.x)) + margin);
  const int bottom = std::min(size.height, static_cast<int>(std::max(p0.y, p1.y)) + margin);
  if (right > left && bottom > top) return Box{left, top, right, bottom};
  return std::nullopt;
}

cv::Mat _stamp(const Box& box, cv::Point2d p0, cv::Point2d p1, double radius, double feather) {
  const double dx = p1.x - p0.x, dy = p1.y - p0.y, len = dx * dx + dy * dy;
  cv::Mat out(box.height(), box.width(), CV_8UC1);
  for (int y = box.top; y < box.bottom; ++y) {
    std::uint8_t* row = out.ptr<std::uint8_t>(y - box.top);
    for (int x = box.left; x < box.right; ++x) {
      double t = 0;
      if (len != 0) t = std::clamp(((x - p0.x) * dx + (y - p0.y) * dy) / len, 0.0, 1.0);
      const double ex = x - (p0.x + t * dx), ey = y - (p0.y + t * dy);
      const double dist = std::sqrt(ex * ex + ey * ey);
      row[x - box.left] =
          static_cast<std::uint8_t>(std::clamp((radius - dist) / feather, 0.0, 1.0) * 255);
    }
  }
  return out;
}

void stroke(cv::Mat& alpha, const cv::Mat& source, cv::Point2d p0, cv::Point2d p1, double radius,
            bool erase, double softness) {
  const double feather = std::max(1.0, radius * softness);
  const auto box = _box(alpha.size(), p0, p1, radius);
  if (!box) return;
  const cv::Mat w = _stamp(*box, p0, p1, radius, feather);
  cv::Mat part = alpha(box->rect());
  const cv::Mat target = source(box->rect());
  for (int y = 0; y < part.rows; ++y) {
    std::uint8_t* a = part.ptr<std::uint8_t>(y);
    const std::uint8_t* s = target.ptr<std::uint8_t>(y);
    const std::uint8_t* k = w.ptr<std::uint8_t>(y);
    for (int x = 0; x < part.cols; ++x) {
      const int goal = erase ? 0 : s[x];
      a[x] = static_cast<std::uint8_t>((a[x] * (255 - k[x]) + goal * k[x] + 127) / 255);
    }
  }
}

// ---- the tool in hand and the options bar
// ---------------------------------------------------------

std::string MaskEditor::tool() const {
  for (const auto& row : TOOLS) {
    if (_buttons.at(row.name)->isChecked()) return row.name;
  }
  return "erase";
}

std::string MaskEditor::_brush_tool(const std::string& name) const {
  if (const auto it = _mode.find(name); it != _mode.end()) return it->second;
  for (const auto& [button, core_tool] : SUGGEST_NAME) {
    if (button == name) return core_tool;
  }
  return name;
}

void MaskEditor::_tool_changed() {
  try {
    _hand = false;
    _zoom_tool = false;
    const std::string t = tool();
    const bool sampling = std::find(SAMPLING.begin(), SAMPLING.end(), t) != SAMPLING.end();
    colour_row->setVisible(sampling);
    swatch->setVisible(sampling);
    const std::string core_tool = _brush_tool(t);
    const bool smart = is_working(core_tool);
    if (smart) _load_options(core_tool);
    _options_live = smart;
    options->setVisible(smart && !_host_owns_options);
    const bool click = std::find(CLICK_TOOLS.begin(), CLICK_TOOLS.end(), t) != CLICK_TOOLS.end();
    size_note->setVisible(!click && !smart);
    if (hint) {
      for (const auto& row : TOOLS) {
        if (row.name == t) hint->setText(QString::fromUtf8(row.tip));
      }
    }
    if (!_focus_groups.empty()) _focus("brush");
    if (zoom_label) _set_cursor();
  } catch (...) {
    _report("tool change");
  }
}

void MaskEditor::_load_options(const std::string& core_tool, std::optional<cv::Point2d> point) {
  const cv::Size size = _rgb_now->size();
  const auto suggestion = suggest::suggest(core_tool, size, face, point, zoom);
  std::optional<Values> remembered;
  if (const auto it = _tool_values.find(core_tool); it != _tool_values.end()) {
    remembered = it->second;
  }
  std::vector<std::string> modes;
  for (const auto& [button, brushes] : MODES) {
    if (button == tool()) modes = brushes;
  }
  options->load(suggestion, size, remembered, {}, modes);
}

void MaskEditor::_mode_changed(const QString& mode) {
  try {
    _mode[tool()] = mode.toStdString();
    _load_options(mode.toStdString());
    _set_cursor();
  } catch (...) {
    _report("mode change");
  }
}

void MaskEditor::set_face(std::optional<Face> box) {
  face = box;
  const std::string core_tool = _brush_tool(tool());
  if (is_working(core_tool)) {
    _load_options(core_tool);
    _set_cursor();
  }
}

void MaskEditor::_options_changed(const Values& values) {
  try {
    if (const auto& s = options->suggestion()) {
      if (options->is_custom()) {
        _tool_values[s->tool] = values;
      } else {
        _tool_values.erase(s->tool);
      }
    }
    _set_cursor();
  } catch (...) {
    _report("options");
  }
}

bool MaskEditor::_smart() const { return options != nullptr && is_working(_brush_tool(tool())); }

double MaskEditor::_brush_px() const {
  if (_smart()) return suggest::on_screen(options->value("size").value_or(1), zoom);
  return brush->value();
}

double MaskEditor::_softness() const { return soft->isChecked() ? SOFTNESS : 0.0; }

void MaskEditor::_set_soft(bool on) {
  if (_smart()) {
    const Values keys = options->values();
    if (options->_sliders.count("hardness")) {
      options->set_value("hardness", on ? 20 : 100);
    } else if (options->_sliders.count("softness") || keys.count("softness")) {
      options->set_value("softness", on ? 80 : 0);
    }
  }
  soft->setChecked(on);
}

void MaskEditor::_pick_tool(const std::string& name) {
  std::string picked = name;
  if (picked == "restore" && !restore->isEnabled()) picked = "paint";
  _end_view_tools();
  _buttons.at(picked)->click();
}

void MaskEditor::_swap_tool() {
  if (is_mask_tool(tool()) && erase->isEnabled()) {
    (erase->isChecked() ? restore : erase)->click();
    return;
  }
  std::swap(colour, _colour2);
  colour_hint->clear();
  _show_colour();
}

void MaskEditor::hand_tool() {
  _end_view_tools();
  _hand = true;
  canvas->setCursor(Qt::OpenHandCursor);
  if (hint) hint->setText("Hand \u2014 drag to move around the photo");
}

void MaskEditor::zoom_tool() {
  _end_view_tools();
  _zoom_tool = true;
  canvas->setCursor(Qt::CrossCursor);
  if (hint) hint->setText("Zoom \u2014 click to zoom in, Alt+click to zoom out");
}

void MaskEditor::_end_view_tools() {
  if (!_hand && !_zoom_tool) return;
  _hand = false;
  _zoom_tool = false;
  _tool_changed();
}

// ---- one segment of a drag ----------------------------------------------------------------------

void MaskEditor::_start_stroke(const std::string& mode, const Values& v) {
  ++_strokes;
  auto get = [&](const char* key, double fallback) {
    const auto it = v.find(key);
    return it == v.end() ? fallback : it->second;
  };
  const core::retouch::BrushShape shape(get("spacing", 25), get("angle", 0), get("roundness", 100),
                                        get("dynamics", 0), static_cast<std::uint64_t>(_strokes));
  _shape = shape;
  _view_shape = shape;
  _stroke_softness =
      (v.count("softness") && !v.count("hardness")) ? v.at("softness") : 100 - get("hardness", 55);
  _stroke_opacity = get("opacity", 100);
  _stroke_flow = get("flow", 100);
  if (is_mask_tool(mode)) {
    _mask_stroke.emplace(*alpha, _stroke_opacity, _stroke_flow, _stroke_softness, *_shape);
    _view_stroke.emplace(_alpha_view, _stroke_opacity, _stroke_flow, _stroke_softness,
                         *_view_shape);
    _view_stroke_gen = _view_gen;
  } else if (mode == "clone" || mode == "paint") {
    _stroke.emplace(*rgb(), _stroke_opacity, _stroke_flow, _stroke_softness, *_shape);
  }
}

void MaskEditor::_paint(QPoint p1) {
  const bool fresh = !_last_image.has_value();
  const std::string mode = _drag_tool.value_or(tool());
  const double soft_edge = _softness();
  const double full = 1.0 / zoom;
  const double ox = _region.left, oy = _region.top;
  // The previous point is kept in image pixels: a zoom or resize between two moves changes the
  // view under it, and an old screen point would then name another spot of the picture.
  const cv::Point2d i1(ox + p1.x() * full, oy + p1.y() * full);
  const cv::Point2d i0 = _last_image.value_or(i1);
  const cv::Point2d s1(p1.x(), p1.y());
  const cv::Point2d s0((i0.x - ox) * zoom, (i0.y - oy) * zoom);
  _last = p1;
  _last_image = i1;
  const double radius = _radius();
  const std::string core_tool = _brush_tool(mode);
  const bool sized = is_working(core_tool);
  Values v;
  double r = radius * full;
  if (sized) {
    v = options->values();
    if (fresh) _start_stroke(mode, v);
    const auto pressure = v.find("pressure");
    r = core::brush::pressure_radius(v.at("size") / 2, _pressure,
                                     pressure == v.end() ? 0 : pressure->second);
  }
  if (is_mask_tool(mode)) {
    const bool erasing = mode == "erase";
    std::optional<cv::Rect> part;
    if (sized) {
      if (_view_stroke_gen != _view_gen) {
        // The view was remade mid-drag: the screen stroke starts again on the new screen copy,
        // which already holds what the drag painted so far.
        _view_shape = core::retouch::BrushShape(_shape->spacing, _shape->angle, _shape->roundness,
                                                _shape->dynamics, _shape->seed);
        _view_stroke.emplace(_alpha_view, _stroke_opacity, _stroke_flow, _stroke_softness,
                             *_view_shape);
        _view_stroke_gen = _view_gen;
      }
      const auto vbox = _view_stroke->paint(_alpha_view, s0, s1, r * zoom,
                                            core::brush::mask_source(erasing, _source_view));
      _mask_stroke->paint(*alpha, i0, i1, r, core::brush::mask_source(erasing, *source_alpha));
      part = vbox ? vbox->rect() : cv::Rect();
    } else {
      stroke(_alpha_view, _source_view, s0, s1, radius, erasing, soft_edge);
      stroke(*alpha, *source_alpha, i0, i1, radius * full, erasing, soft_edge);
      const auto vbox = _box(_alpha_view.size(), s0, s1, radius);
      part = vbox ? vbox->rect() : cv::Rect();
    }
    _redraw(part);
    return;
  }
  const auto box = core::retouch::detail::box(_rgb_now->size(), i0, i1, r);
  if (!box) {
    _redraw();
    return;
  }
  cv::Mat& pic = *rgb();
  if (_masking) {
    const double softness = v.count("softness") ? v.at("softness") : soft_edge * 100;
    if (layers->hide(i0, i1, r, softness)) {
      layers->composite(*box).copyTo(pic(box->rect()));
    }
  } else {
    const cv::Mat before = pic(box->rect()).clone();
    if (sized && (mode == "clone" || mode == "paint")) {
      const core::brush::Source source =
          mode == "clone" ? core::brush::clone_source(_stroke->base, _clone_off)
                          : core::brush::colour_source(
                                {double(colour[0]), double(colour[1]), double(colour[2])});
      _stroke->paint(pic, i0, i1, r, source);
    } else if (sized) {
      core::retouch::Options values;
      for (const auto& key : suggest::at(suggest::WORKING, core_tool)) {
        if (key == "size" ||
            std::find(suggest::SHAPE.begin(), suggest::SHAPE.end(), key) != suggest::SHAPE.end()) {
          continue;
        }
        values[key] = v.at(key);
      }
      core::retouch::paint(core_tool, pic, i0, i1, r, values, &*_shape);
    } else {
      // A colour tool the options bar does not size paints through the editor's own routine.
      mask_edit::retouch(pic, i0, i1, r, mode, _clone_off, soft_edge, colour);
    }
    if (layers->record(*box, before, pic(box->rect()).clone())) {
      layers->composite(*box).copyTo(pic(box->rect()));
    }
  }
  const cv::Rect part = _view_rect(*box);
  _refresh_base(part);
  _redraw(part);
}

}  // namespace ui::mask_edit
