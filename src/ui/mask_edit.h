// The photo editor: a dialog around a canvas on which the operator rubs leftover background out of
// a cut-out's mask, paints the subject back and retouches colours with the brush engine, on a
// layer stack, with a bounded undo history. It runs embedded in a host window or as a window of
// its own. Images the editor holds are shared handles (`Img`): a history step refers to the very
// buffers that were current, only the buffer about to be painted is copied, and "the same
// picture" always means the same handle, never equal pixels.
#pragma once

#include <QDialog>
#include <QWidget>
#include <QString>
#include <QImage>
#include <QLabel>
#include <QPointF>
#include <QPointer>
#include <QSettings>
#include <array>
#include <functional>
#include <utility>
#include <string_view>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/brush.h"
#include "core/curves.h"
#include "core/pipeline.h"
#include "core/image.h"
#include "core/layers.h"
#include "core/retouch.h"
#include "core/suggest.h"
#include "ui/tool_options.h"
#include "core/adjust.h"
#include "core/auto_retouch.h"
#include "core/curves.h"
#include "core/levels.h"
#include "ui/auto_retouch_panel.h"
#include "ui/curve_edit.h"
#include "ui/jobs.h"
#include "ui/layers_panel.h"
#include "ui/mask_edit/flood.h"
#include "ui/shortcuts.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QHBoxLayout;
class QGridLayout;
class QLineEdit;
class QScrollArea;
class QSettings;
class QPushButton;
class QScrollBar;
class QSlider;
class QTimer;
class QVBoxLayout;

namespace ui::mask_edit {

// A picture the editor holds; its identity is the handle.
using Img = std::shared_ptr<cv::Mat>;
using Box = core::retouch::Box;
using Face = core::suggest::Face;
using Rgb = std::array<int, 3>;
using Values = core::suggest::Values;

// ---- constants --------------------------------------------------------------------------------

// Brush diameter on screen, pixels: the Brush slider's ends.
inline constexpr int MIN_BRUSH = 4;
inline constexpr int MAX_BRUSH = 300;
// Side of the checkerboard's squares behind a cut-out, pixels.
inline constexpr int CHECKER = 12;
// A soft brush's fading rim as a share of its radius.
inline constexpr double SOFTNESS = 0.45;
// The largest zoom the zoom operations allow.
inline constexpr double MAX_ZOOM = 8.0;
// Bytes of pictures the undo history may hold (400 MiB), and how many steps it keeps.
inline constexpr long long UNDO_BUDGET = 419430400;
inline constexpr int UNDO_STEPS = 20;
// Default tolerance of the wand and the bucket, and their edge softening.
inline constexpr int WAND_TOLERANCE = 30;
inline constexpr double WAND_FEATHER = 1.0;
// Text of the backdrop entry without a colour.
inline constexpr const char* TRANSPARENT = "Checkerboard";

// One tool button: name, button text, key, tip.
struct ToolRow {
  const char* name;
  const char* label;
  const char* key;
  const char* tip;
};
extern const std::vector<ToolRow> TOOLS;
// Buttons that hold several brushes, with their brushes in the order offered.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> MODES;
extern const std::vector<std::string> MASK_TOOLS;
extern const std::vector<std::string> CLICK_TOOLS;
extern const std::vector<std::string> SAMPLING;
extern const std::vector<std::string> FLOODING;
extern const std::vector<std::string> HIDDEN_TOOLS;
// The name under which the suggestion service knows a button's brush.
extern const std::vector<std::pair<std::string, std::string>> SUGGEST_NAME;

// ---- module routines --------------------------------------------------------------------------

// The part of a `size` image one segment can touch: its bounding box grown by int(radius) + 2 and
// clipped; none when it misses the image.
std::optional<Box> _box(cv::Size size, cv::Point2d p0, cv::Point2d p1, double radius);
// The segment's footprint over `box` (8-bit): 255 within radius - feather of the segment, fading
// linearly to 0 at the radius, truncated. `feather` > 0.
cv::Mat _stamp(const Box& box, cv::Point2d p0, cv::Point2d p1, double radius, double feather);
// Paints one segment into the mask `alpha` ("L", in place): toward 0 when erasing, toward
// `source` (the model's mask, same size) when restoring.
void stroke(cv::Mat& alpha, const cv::Mat& source, cv::Point2d p0, cv::Point2d p1, double radius,
            bool erase, double softness = SOFTNESS);
// Whether a core tool has suggestions (and so is sized by the options bar).
bool is_working(const std::string& core_tool);
// Whether a tool edits the mask.
bool is_mask_tool(const std::string& tool);

// The backdrop behind a cut-out: `colour` everywhere, or the shared checkerboard (read only).
cv::Mat _backdrop(cv::Size size, const std::optional<Rgb>& colour);

// The layer part of one undo step.
struct _LayerStep {
  std::shared_ptr<core::layers::LayerStack> stack;
  bool composed = false;
  std::optional<Face> face{};
  bool stale = false;
  // The buffers the step's stack holds: its photo first, then the layers' squares.
  std::vector<std::shared_ptr<const cv::Mat>> images() const;
};

// One history step: the picture, the mask, the source colours, the source mask, the layers.
struct Step {
  Img picture;
  Img alpha;
  Img src_rgb;
  Img source_alpha;
  _LayerStep layer;
};

// Bytes the steps hold, each buffer (handle or layer square) counted once.
long long _held_bytes(const std::vector<Step>& steps);

// The canvas: shows the composed view with its top-left pixel at the editor's offset, and
// repaints only the rectangle a stroke changed.
class Canvas : public QLabel {
 public:
  Canvas();
  QImage view;          // over the editor's composed buffer; null before the first render
  QPoint offset{0, 0};  // where the view's top-left pixel is drawn

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class MaskEditor : public QDialog {
  Q_OBJECT

 public:
  // Builds the editor on `cutout` (RGBA cut-out, or the photo when `photo_only`); see the
  // hand-back fields for what a host reads.
  explicit MaskEditor(const cv::Mat& cutout, QWidget* parent = nullptr,
                      std::optional<Box> crop = std::nullopt,
                      std::optional<Rgb> background = std::nullopt, bool photo_only = false,
                      bool embedded = false, std::optional<Face> face = std::nullopt);
  ~MaskEditor() override;

  // ---- hand-back and host operations
  std::optional<cv::Mat> result_image;
  bool straightened = false;
  std::set<std::string> used;
  bool photo_only = false;
  std::optional<Box> crop;
  std::optional<Face> face;
  // The caption to print under the photo; none for no caption.
  std::optional<core::pipeline::Caption> result_caption;

  // Lands pending work and fills `result_image` and `result_caption`; closes nothing.
  void harvest();
  // Apply: harvest, then accept.
  void _accept();
  // Stores the window geometry (window mode) and closes as the dialog does.
  void done(int code) override;
  // Whether an edit is open: embedded, not hidden (even while the host is not on screen).
  bool is_open() const;
  // The caption the fields make: none when name and date are both empty.
  std::optional<core::pipeline::Caption> caption_lines() const;
  // The host's Straighten, Name and Date buttons.
  void show_frame();
  void add_name();
  void add_date();
  // The host takes the tool pickers and the Tone group off the panel for good.
  void hide_tool_picker();
  // Before/After, and how the edit is shown beside the photo as opened.
  void compare(bool on);
  void set_compare_mode(const QString& mode);
  // The eyedropper: the next click on the photo picks the Paint colour.
  void pick_colour();
  // The editor's keys, and the sheet that lists them.
  std::vector<shortcuts::Row> _shortcut_table();
  void show_shortcuts();

  // Whether the options bar's values drive the tool in hand.
  bool options_apply() const { return _options_live; }
  // The host shows its own tool options: the bar stays built but hidden for good.
  void hide_options_bar();
  // The face box arrived (or went): reloads the bar for the tool in hand.
  void set_face(std::optional<Face> face);

  // ---- working images
  cv::Mat image;     // the picture as opened, RGBA
  Img alpha;         // the mask being edited
  Img source_alpha;  // the model's own mask
  Img _src_rgb;      // the colours as opened
  Img _rgb_now;      // the colours as stored, nothing landed
  Img _composed;     // the layer stack's last full composite
  std::shared_ptr<core::layers::LayerStack> layers;
  // The working colours: landing a pending curve and layer composite first.
  const Img& rgb();
  // Stores new working colours, dropping a pending curve.
  void set_rgb(Img picture);

  // ---- state
  std::map<std::string, Values> _tool_values;
  std::map<std::string, std::string> _mode;
  bool _embedded = false;
  QString _title;
  std::vector<Step> _undo, _redo;
  std::optional<QPoint> _last;             // last screen point of the drag (as the view drew it)
  std::optional<cv::Point2d> _last_image;  // the same point in image pixels
  std::optional<QPoint> _panning;
  bool _compare = false;
  std::string _compare_mode = "edit";
  bool _space = false, _hand = false, _zoom_tool = false;
  Rgb colour{255, 255, 255}, _colour2{0, 0, 0};
  std::optional<core::brush::Stroke> _stroke, _mask_stroke, _view_stroke;
  std::optional<core::retouch::BrushShape> _shape, _view_shape;
  int _strokes = 0;
  double _pressure = 1.0;
  double zoom = 1.0;
  std::array<double, 2> pan{0.0, 0.0};
  Box _region;
  QPoint _offset{0, 0};
  bool _masking = false;
  bool _layers_dirty = false;
  int _layers_gen = 0;
  bool _adjust_step = false;
  core::image::Filter _resample = core::image::Filter::bilinear;
  std::optional<cv::Point2d> _clone_src;
  cv::Point2d _clone_off{0, 0};
  bool _picking = false;
  bool _syncing = false;
  bool _host_owns_options = false;
  bool _options_live = false;
  // The drag in progress: the tool its press prepared (none: the press prepared no stroke).
  std::optional<std::string> _drag_tool;
  // Renders so far; a screen stroke made before the last render is restarted on the new view.
  int _view_gen = 0;
  int _view_stroke_gen = -1;
  // The Opacity, Flow and softness the stroke in progress started with.
  double _stroke_opacity = 100, _stroke_flow = 100, _stroke_softness = 45;

  // ---- view buffers (one size, all showing _region)
  cv::Mat _base, _alpha_view, _source_view, _board, _base_src, _shown;

  // ---- widgets
  Canvas* canvas = nullptr;
  std::map<std::string, QPushButton*> _buttons;
  QPushButton *erase = nullptr, *restore = nullptr, *wand = nullptr, *heal = nullptr,
              *clone = nullptr, *paint = nullptr, *light = nullptr, *focus = nullptr;
  QSlider* tolerance = nullptr;
  QLabel* tolerance_label = nullptr;
  QPushButton* swatch = nullptr;
  QCheckBox* soft = nullptr;
  QSlider* brush = nullptr;
  QLabel* brush_label = nullptr;
  QLabel* zoom_label = nullptr;
  QPushButton* fit_btn = nullptr;
  QPushButton* full_btn = nullptr;
  QDialogButtonBox* buttons = nullptr;
  QButtonGroup* _tools = nullptr;
  QGroupBox *mask_group = nullptr, *retouch_group = nullptr, *brush_group = nullptr;
  QLabel* size_note = nullptr;
  QLabel* colour_hint = nullptr;
  QWidget* colour_row = nullptr;
  tool_options::OptionsBar* options = nullptr;
  QCheckBox* cropped = nullptr;
  QComboBox* backdrop_box = nullptr;
  QScrollBar* hbar = nullptr;
  QScrollBar* vbar = nullptr;
  QTimer* _tilt_timer = nullptr;
  QTimer* _tone_timer = nullptr;
  QPushButton* before_after_btn = nullptr;
  QComboBox* compare_box = nullptr;
  QLabel* hint = nullptr;
  QWidget* _hint_box = nullptr;
  QWidget* _view_content = nullptr;
  QSlider* angle = nullptr;
  QLabel* angle_label = nullptr;
  QLineEdit* caption_name = nullptr;
  QLineEdit* caption_date = nullptr;
  QSlider* caption_size = nullptr;
  QLabel* caption_size_label = nullptr;
  QPushButton* caption_apply = nullptr;
  QPushButton* shortcuts_btn = nullptr;
  QGroupBox *_tone_group = nullptr, *_frame_group = nullptr, *_caption_group = nullptr,
            *_auto_group = nullptr, *_view_group = nullptr;

  // ---- side panel
  std::vector<QGroupBox*> _side_groups, _all_groups, _pickers;
  std::map<std::string, std::vector<QGroupBox*>> _focus_groups;
  QGridLayout* _side_grid = nullptr;
  int _side_columns = 0;
  int _side_column = 190;
  QScrollArea* _side_scroll = nullptr;
  int _side_bar_width = 0;
  void _reflow_side(int columns);
  void _resize_side();
  void _focus(const std::string& key);
  void _full_screen();

  // ---- stored settings
  std::unique_ptr<QSettings> _settings;
  core::curves::Curve _tone_points = core::curves::FLAT;

  // ---- tools and options
  std::string tool() const;
  std::string _brush_tool(const std::string& tool) const;
  void _tool_changed();
  void _load_options(const std::string& tool, std::optional<cv::Point2d> point = std::nullopt);
  void _mode_changed(const QString& mode);
  void _options_changed(const Values& values);
  bool _smart() const;
  double _brush_px() const;
  void _grow(int step);
  void _pick_tool(const std::string& name);
  void _swap_tool();
  void hand_tool();
  void zoom_tool();
  void _end_view_tools();
  double _radius() const { return _brush_px() / 2.0; }
  double _softness() const;
  void _set_cursor();
  void _show_size();
  void _set_soft(bool on);

  // ---- view
  std::optional<Rgb> backdrop() const;
  Box bounds() const;
  double fit_zoom() const;
  void set_zoom(double zoom, std::optional<QPointF> anchor = std::nullopt);
  void fit();
  void _render();
  void _redraw(std::optional<cv::Rect> part = std::nullopt);
  void _sync_bars(std::array<double, 2> span);
  void _scrolled(int axis, int value);
  QPoint _at(QPointF point) const;
  cv::Point2d _image_at(QPointF point) const;
  // The view rectangle whose pixels the image box feeds (conservative), clipped to the view.
  cv::Rect _view_rect(const Box& box) const;
  // Remakes the part of _base over `part` from the full picture, as a full render would.
  void _refresh_base(const cv::Rect& part);

  // ---- input and strokes
  bool eventFilter(QObject* obj, QEvent* event) override;
  bool _filter(QEvent* event);
  void _paint(QPoint p1);
  void _start_stroke(const std::string& mode, const Values& v);

  // ---- history and layers
  void _push_undo(bool colour = false, bool copy = true);
  void _step(std::vector<Step>& take, std::vector<Step>& keep);
  void undo();
  void redo();
  void _reset();
  void _touched();
  bool _layers_ready();
  void _paint_layer();
  void _land_layers();

  // ---- handlers of the later editor parts (empty here)
  void _apply_tilt();
  void _land_tone();
  void _end_frame();
  void _end_tone();
  void _refresh_layers();
  void _compose_later();
  bool _toning_on_photo() const;
  bool _tone_on_photo(QEvent* event);
  void _sample(QPoint point);
  bool _flood_colour(QPoint point);
  void _show_colour();
  void _choose_colour();
  void _show_layers(bool on);
  void _mask_toggled(bool on);

  // ==== Layers, tone, levels, straighten and auto retouch ====================================
  // The screen cache of the layer stack: the region and size it was cut to, the buffers of the
  // stack's layers it was made from (held, so that an identity cannot be taken by a new buffer),
  // and the small stack.
  struct _PreviewStack {
    Box region;
    cv::Size size;
    std::vector<std::pair<std::shared_ptr<core::layers::Tiles>,
                          std::shared_ptr<core::layers::Tiles>>> shape;
    std::shared_ptr<core::layers::LayerStack> small;
    core::layers::LayerStack::Redraw redraw;
  };
  // What the last bake of a curve put on what.
  struct _Toned {
    Img result, base;
    core::curves::Curve base_from, applied;
  };
  // The last curve kept as a layer: the picture it was drawn over, and the layer, known by the
  // stack object holding it and its adjustment record (a snapshot holds neither).
  struct _ToneLayer {
    Img picture;
    std::weak_ptr<core::layers::LayerStack> stack;
    std::shared_ptr<const core::adjust::Adjustment> adjustment;
  };
  // The buffers an open straighten began from.
  struct _Frame {
    Img rgb, alpha, src_rgb, source_alpha;
  };

  // -- layers
  QPushButton* layers_btn = nullptr;
  layers_panel::LayersPanel* layers_panel = nullptr;
  std::shared_ptr<jobs::Job> _compose_job;
  QTimer* _compose_timer = nullptr;
  std::optional<_PreviewStack> _preview_stack;
  // Full composites started so far (for tests and the report).
  int _composes = 0;
  void _layer_picked(int index);
  void _layer_shown(int index, bool on);
  void _layer_changed(const core::layers::Changes& changes);
  void _layer_add();
  void _adjustment_add(const std::string& kind);
  void _adjustment_changed(const std::string& key, int value);
  void _layer_delete();
  void _layer_edit();
  void _recompose();
  void _show_layer_preview();
  cv::Mat _preview_of(const Box& region, cv::Size size);
  void _start_compose();
  void _composed_done(int gen, std::shared_ptr<cv::Mat> img);

  // -- tone curve
  curve_edit::CurveCanvas* tone = nullptr;
  QDialog* _tone_dialog = nullptr;
  QPushButton* _on_photo = nullptr;
  QPushButton* _before_btn = nullptr;
  Img _pre_tone;
  core::curves::Curve _tone_from = core::curves::FLAT;
  std::optional<core::curves::Curve> _tone_pending;
  std::optional<_Toned> _toned;
  std::optional<std::array<int, 3>> _tone_drag;
  std::optional<_ToneLayer> _tone_layer;
  void show_tone();
  void _build_tone_dialog();
  void _tone_changed();
  void _apply_tone();
  void _cancel_tone();
  void _reset_tone();
  void _show_pre_tone(bool on);
  std::pair<Img, core::curves::Curve> _tone_start();
  Img _toned_by(const Img& img, const core::curves::Curve& wanted) const;
  void _drop_tone_step();
  std::optional<int> _level_at(QPoint point);
  void _keep_tone_as_layer(const Img& toned_from, const core::curves::Curve& tone_from,
                           const core::curves::Curve& wanted);

  // -- levels
  void show_levels();
  // Runs the Levels window; tests replace it.
  std::function<std::optional<std::pair<cv::Mat, core::levels::Values>>(const cv::Mat&)>
      _ask_levels;

  // -- straighten and crop to view
  QPushButton* crop_btn = nullptr;
  std::optional<_Frame> _pre;
  std::optional<double> _tilt_pending;
  void _straighten(int tenths);
  void _begin_frame();
  void _crop_to_view();

  // -- auto retouch
  auto_retouch_panel::AutoRetouchPanel* auto_panel = nullptr;
  void show_auto();
  void _auto_apply();
  void _auto_done(const core::auto_retouch::Result& result);

  // -- fills the side panel's groups for these tools: the Layers button and panel in the Brush
  // group, the auto retouch panel in the Auto Retouch group.
  void _build_tone_controls();
  // ==== end of layers, tone, levels, straighten and auto retouch ================================

 Q_SIGNALS:
  // The picture changed (a stroke ended, undo, redo, reset).
  void touched();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void _build_controls();
  void _build_groups();
  void _build_view_controls(std::optional<Rgb> background);
  void _build_panel_groups();
  void _build_side_panel();
  void _finish_construction();
  // Logs the exception in flight with its stage and shows its explanation; for slots and
  // handlers, which no exception may leave.
  void _report(const char* stage);
  template <class F>
  void _guard(const char* stage, F&& work) {
    try {
      work();
    } catch (...) {
      _report(stage);
    }
  }
};

// ---- The classic window's tool strip -------------------------------------------------------

// The strip's rows: a title and the names of its buttons, which the editor answers to.
inline constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 6>>, 4>
    TOOL_GROUPS{{
        {"Cutout", {"erase", "restore", "wand"}},
        {"Retouch", {"show_auto", "heal", "clone", "paint", "light", "focus"}},
        {"Colour", {"show_tone", "show_levels"}},
        {"Frame and text", {"show_frame", "add_name", "add_date"}},
    }};

class ToolStrip : public QWidget {
  Q_OBJECT
 public:
  explicit ToolStrip(QWidget* parent = nullptr);

  // Enables the cut-out tools exactly when the photo has a cut-out.
  void set_cutout(bool has_cutout);
  // The button of a tool name, or null.
  QPushButton* button(const QString& name) const;
  // Every button by its name, the 14 names of the strip's rows.
  std::map<QString, QPushButton*> buttons;

 Q_SIGNALS:
  // The name of the button pressed.
  void picked(const QString& name);
};

}  // namespace ui::mask_edit
