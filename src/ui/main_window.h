// The classic window, `Main`: the one object that holds every photo decision of both interfaces.
// It is shown itself in the classic interface; the shell's engine derives from it and keeps it
// hidden. Its operations are defined in src/ui/main_window/*.cpp, one file per part of the window;
// the window's constants and tables are in src/ui/main_window/tables.h.
//
// Construction is two-step: the constructor sets the window's plain state only, and build() makes
// the controls and their connections, so that the operations a derived class replaces are in force
// from the first signal. Make a window with Main::create<T>().
#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <nlohmann/json_fwd.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "core/config.h"
#include "core/curves.h"
#include "core/documents.h"
#include "core/pipeline.h"
#include "ui/jobs.h"
#include "ui/main_window/tables.h"
#include "ui/print_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/worker.h"

class QActionGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSettings;
class QShortcut;
class QSlider;
class QSpinBox;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace core::server {
struct Record;
}
namespace ui::batch {
class Filmstrip;
}
namespace ui::curve_edit {
class CurveCanvas;
}
namespace ui::mask_edit {
class ToolStrip;
}
namespace ui::phone {
class PhoneBadge;
}
namespace ui::preview {
class Preview;
}
namespace ui::tools {
struct Registry;
}

namespace ui::main_window {

// (width, height) in millimetres.
using MmSize = std::pair<double, double>;
// A form row: a caption (empty: the widget spans both columns) and a widget.
using Row = std::pair<QString, QWidget*>;
using Rows = std::vector<Row>;
// The six look sliders' percentages, in SLIDERS order.
using SliderValues = std::array<int, 6>;
// Values auto beauty measured, by slider name.
using BeautyValues = std::vector<std::pair<QString, int>>;
// A chooser as a window state names it: its object name, else its address.
using ChooserKey = std::variant<QString, std::uintptr_t>;

// One window state: what the operator has set up for the photo on screen, one field per key in
// the order the history names changes by. Holds no widget; compared field by field.
struct HistoryState {
  QString size;  // the photo size entry's id
  QString paper;
  QString bg;
  bool keep_bg = false;
  QString beauty;
  bool adapt_tone = false;
  bool sharpen_small = false;
  QString align;
  QString border_color;
  QString model;
  bool auto_level = false;
  int smooth = 0;  // tenths of a pixel
  bool fill = false;
  bool harden = false;
  bool matting = false;
  int copies = 1;
  double border = 0;  // mm
  int margin = 0;     // mm
  int gap = 0;        // mm
  int cols = 0;
  int face = 0;  // percent
  QString curve;
  // The six look sliders in SLIDERS order, percent (100 = untouched).
  int brightness = 100;
  int contrast = 100;
  int sharpness = 100;
  int saturation = 100;
  int warmth = 100;
  int skin_smoothing = 100;
  std::array<double, 2> offset{0.0, 0.0};  // the block's offset, mm
  std::optional<core::config::Rgb> custom_bg;
  std::optional<std::array<double, 4>> manual_crop;  // fractions (left, top, right, bottom)
  int turn = 0;                                      // quarter turns
  std::map<ChooserKey, MmSize> custom;               // the typed custom sizes
  bool operator==(const HistoryState&) const = default;
};
// The print options as the Print window answers them.
using PrintOptions = print_dialog::Options;
// One sheet to print, drawn once the printer's resolution is known.
using PageRender = std::function<cv::Mat(int dpi)>;

// The tiled photos at one resolution.
struct RenderedBlock {
  cv::Mat image;
  double x_mm = 0, y_mm = 0;  // top-left on the sheet
  int placed = 0;             // copies placed
};

// A rectangle on the sheet in millimetres; all zero (empty) stands for none.
struct RectMm {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const RectMm&) const = default;
  bool empty() const { return w <= 0 || h <= 0; }
};

// The grid as laid out: the block's top-left, the photos across and down, one cell's size and the
// gap drawn between cells. No columns (cols 0) stands for no grid.
struct GridNow {
  double x_mm = 0, y_mm = 0;
  int cols = 0, rows = 0;
  double cell_w_mm = 0, cell_h_mm = 0, gap_mm = 0;
  bool operator==(const GridNow&) const = default;
  bool none() const { return cols == 0; }
};

// What a quality judgement depends on; an equal key needs no new judgement.
struct QualityKey {
  std::uint64_t image_id = 0;  // identity of the turned source image
  MmSize photo_mm{0, 0};
  bool levelled = false;
  std::optional<std::string> document_id;  // none: no document rule
  std::optional<core::face::CropBox> box;  // the current fit's crop box
  core::pipeline::PhotoJob job;
  bool operator==(const QualityKey&) const = default;
};

// One quality judgement with its inputs held by value, so that it can run on the job service and
// again on the interface thread.
struct QualityRun {
  QualityKey key;
  core::pipeline::ImagePtr image;  // the turned source
  int native_width = 0;
  int needed_width = 0;
  std::optional<core::face::Box> face;  // in the image's own pixels
  bool levelled = false;
  const core::documents::Document* document = nullptr;  // an entry of the static rule table
  std::optional<core::documents::Fit> fit;
  cv::Mat rendered;  // the finished photo; empty when none
};

// The findings of a judgement; a check that fails gives the single "bad" finding of a photo that
// could not be checked. Safe on any thread.
std::vector<core::documents::Issue> judge(const QualityRun& run);

// The finished single photo and the status words about it.
struct ComposedPhoto {
  core::pipeline::ResultPtr photo;
  QString words;
};

// One batch photo ready to compose off the interface thread: its file, the source as already
// opened (none: opened by the composition), its cut-out (none: the photo itself), its job, and
// whether it is a draft.
struct RowWork {
  QString path;
  core::pipeline::ImagePtr source;
  int width_px = 0;
  core::pipeline::PhotoJob job;
  core::pipeline::ImagePtr cutout;
  bool live = false;
};

// One row of a mixed sheet: its key, its work and its copies, and the photo's own inputs.
struct MixedRow {
  std::string key;
  RowWork work;
  int copies = 1;
  std::pair<double, double> own{0, 0};  // its print size in mm
  core::pipeline::ImagePtr cutout;
  std::optional<core::pipeline::Caption> caption;
  std::optional<std::array<double, 4>> crop;
  std::array<int, 6> sliders{100, 100, 100, 100, 100, 100};
  int turn = 0;
  bool live = false;
};

// One composed cell and the source the composition had to open for it (none when it was held).
struct CellResult {
  cv::Mat image;
  core::pipeline::ImagePtr opened;
};

// How many photos to compose side by side on this computer now.
int compose_at_once();
// Composes one row's cell; safe on any thread.
CellResult _composed_cell(const RowWork& work);
// Composes every work on a pool of its own (`threads`, else compose_at_once, never more than the
// works); results in the order of the works. The earliest failing work's failure is raised.
std::vector<CellResult> _compose_all(const std::vector<RowWork>& works,
                                     std::optional<int> threads = std::nullopt);

// What identifies the photo a modeless window works on.
struct PhotoTag {
  std::optional<QString> path;
  core::pipeline::ImagePtr cutout;  // only when the tag was taken with pixels
  bool operator==(const PhotoTag&) const = default;
};

// A photo's look as the batch keeps it.
struct Look {
  QString bg_name;
  std::optional<core::config::Rgb> custom_bg;
  std::optional<core::config::Rgb> colour;
  QString beauty;
  int face_pct = 40;
  bool operator==(const Look&) const = default;
};

// Whom a cut-out run belongs to: the batch row selected when it was taken (-1: none or outside
// the strip), that row's path, and the path of the photo on screen.
struct RunFor {
  int row = -1;
  std::optional<QString> row_path;
  std::optional<QString> photo_path;
  bool operator==(const RunFor&) const = default;
};

// Deletes a worker thread once it has ended: waits for a thread that still runs, so that no
// running thread object is ever destroyed.
struct JoinThread {
  void operator()(QThread* thread) const;
};

// The photo a background removal runs for.
struct BgJob {
  std::optional<QString> path;
  int row = -1;
  core::pipeline::ImagePtr source;
};

// A file to write and whether the operator confirmed replacing one already there.
struct OutputTarget {
  QString path;
  bool replace = false;
  bool operator==(const OutputTarget&) const = default;
};

// One row of the shortcut table.
struct ShortcutRow {
  QString group;
  QString label;
  QString key;
  std::function<void()> action;
};

class Main : public QWidget,
             public settings_dialog::ShortcutTableHost,
             public settings_dialog::ShortcutRebindHost {
  Q_OBJECT

 Q_SIGNALS:
  // The last step of every batch run, finished or stopped.
  void batchFinished();

 public:
  // Makes a window of class T (Main or a class derived from it) and builds it.
  template <class T = Main>
  static std::unique_ptr<T> create() {
    auto w = std::make_unique<T>();
    w->build();
    return w;
  }

  // The window's plain state; no control exists yet. Top-level, not shown.
  Main();
  ~Main() override;
  Main(const Main&) = delete;
  Main& operator=(const Main&) = delete;

  // Builds the sidebar, the photo column, the splitters and the top bar, then puts the photo
  // buttons into their no-photo state. Called once, by create(), after the most derived
  // constructor.
  void build();

  // ---- 13: construction ------------------------------------------------------------------------
  QVBoxLayout* _build_sidebar();
  QVBoxLayout* _build_photo_column();
  void _assemble(QVBoxLayout* side, QVBoxLayout* thumb_col);

  // ---- 21
  // ----------------------------------------------------------------------------------------
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  // One path loads a photo, several start a batch; none asks with the file dialog.
  void open(std::optional<QStringList> path = std::nullopt);

  // ---- 22
  // ----------------------------------------------------------------------------------------
  QGroupBox* _tools_panel();
  void _open_converter();
  static const ui::tools::Registry* _tools();
  void _tool_chosen(int index);

  // ---- 13
  // ---------------------------------------------------------------------------------------- One
  // bordered group laid out as a form, one row per pair.
  QGroupBox* _section(const QString& title, const Rows& rows);

  // ---- 22
  // ----------------------------------------------------------------------------------------
  // The saved presets, read from the settings store: name to values, in stored order.
  nlohmann::ordered_json presets() const;
  void save_preset(const QString& name);
  void apply_preset(const QString& name);
  void delete_preset(const QString& name);
  void _ask_preset_name();
  void _fill_presets_menu();
  QStringList history_steps() const;
  void go_to_step(int index);
  void _fill_history_menu();

  // ---- 21
  // ----------------------------------------------------------------------------------------
  void remember_session();
  void reopen(const std::vector<std::pair<QString, int>>& photos);

  // ---- 18
  // ----------------------------------------------------------------------------------------
  void _sync_bg_chips(const QString& name);
  void _quick_copies(int n);

  // ---- 13
  // ---------------------------------------------------------------------------------------- A
  // slider with its value beside it, counted from 100.
  QWidget* _with_value(QSlider* slider);
  // A toggle and the box of rows it shows and hides, open as remembered under `key`: two rows.
  Rows _fold(const QString& key, const QString& text, const Rows& rows);
  // The widgets side by side on one row.
  QWidget* _row(std::initializer_list<QWidget*> widgets);
  // A button with an arrow part that opens its (empty) menu; a click on the main part runs slot.
  QToolButton* _split_button(const QString& text, std::function<void()> slot);

  // ---- 15
  // ----------------------------------------------------------------------------------------
  // Forgets every cached derivation of the current image; touches no widget.
  void _invalidate();

  // ---- 21
  // ----------------------------------------------------------------------------------------
  void _export_as(int index);
  void _format_changed();
  QString _last_dir(const QString& key, const QString& filename = QString()) const;
  void _remember_dir(const QString& key, const QString& path);
  void open_raw();
  virtual void load(const QString& path);

  // ---- 22
  // ----------------------------------------------------------------------------------------
  virtual void _show_shop_name();
  // Remove background, Print and Save only while there is a photo to work on.
  void _sync_photo_buttons();

  // ---- 19
  // ----------------------------------------------------------------------------------------
  void _keep_bg_changed(bool on);
  void _start_again();
  void strip_bg();
  void _end_run();

  // ---- 21
  // ----------------------------------------------------------------------------------------
  virtual void batch_running(bool on);
  void stop_batch();

  // ---- 19
  // ----------------------------------------------------------------------------------------
  void _cancel_bg();
  QString _ram_note(const QString& model) const;
  virtual void _start_progress(const QString& model);
  virtual void _progress_tick();
  virtual void _stop_progress();
  RunFor _run_for() const;
  cv::Mat _for_ai(std::optional<cv::Mat> src = std::nullopt) const;
  void _stage_changed(const QString& text);
  virtual void _bg_done(const cv::Mat& img);
  void _run_if_wanted();
  void _landed_elsewhere(const cv::Mat& img, int row);
  void _store_cutout(const cv::Mat& img, std::optional<int> row = std::nullopt);

  // ---- 18
  // ----------------------------------------------------------------------------------------
  void _auto_beauty(const core::pipeline::ImagePtr& cutout);
  void _beauty_measured(const core::pipeline::ImagePtr& cutout, const BeautyValues& values);
  void _apply_beauty(const BeautyValues& values);

  // ---- 19
  // ----------------------------------------------------------------------------------------
  void _bg_failed(const QString& msg);
  QWidget* _models_panel();
  void _refresh_matting_row();
  QComboBox* _hair_combo();
  void _hair_model_chosen(QComboBox* box);
  void _matting_model_clicked();
  static QString _model_dir_text();
  void _open_model_dir();
  void _delete_model();
  void _choose_model_dir();
  void _model_changed(int index = -1);
  bool suggest_model();
  void _use_model();
  void switch_model(const QString& model);
  void _sync_model_ui(std::optional<QString> model = std::nullopt);
  void _choose_custom_model();
  bool first_download();
  void _download_model();
  void _start_download(const QString& model);
  void _download_progress(qint64 done, qint64 total);
  QString _downloading_name() const;
  void _next_tip();
  void _download_done(const QString& model);
  void _download_failed(const QString& msg);

  // ---- 18
  // ---------------------------------------------------------------------------------------- The
  // Advanced panel: margin, gap, columns, border, Face size, edges; its controls become fields.
  QWidget* _advanced_panel();
  void _save_advanced_as_default();
  void _apply_advanced();
  // The Advanced panel's further controls, made by _advanced_panel.
  QCheckBox* matting = nullptr;  // "Better hair edges"
  QComboBox* hair_pick = nullptr;
  ui::curve_edit::CurveCanvas* curve_canvas = nullptr;  // hidden; its curve feeds every job
  QPushButton* save_default_btn = nullptr;
  QPushButton* apply_btn = nullptr;
  // The free-hand Face size set aside while a document's head band holds it (`_banded`).
  int _free_face_pct = 40;
  bool _banded = false;
  // The shop's size set aside by a hand crop of another shape, beside `_size_before_crop` (its
  // millimetres): the photo chooser's row then and the typed size it held then.
  int _size_index_before_crop = 0;
  std::optional<MmSize> _typed_before_crop;

  // ---- 22
  // ----------------------------------------------------------------------------------------
  std::vector<ShortcutRow> _shortcut_table();
  void _in_editor(const QString& action);

  // ---- 18
  // ----------------------------------------------------------------------------------------
  void auto_tone();
  void revert();
  void _pick_background(int index);

  // ---- 21
  // ----------------------------------------------------------------------------------------
  void _step_photo(int step);

  // ---- 19
  // ----------------------------------------------------------------------------------------
  void _escape();

  // ---- 21
  // ----------------------------------------------------------------------------------------
  void clear_all();
  void close_photo();

  // ---- 18
  // ----------------------------------------------------------------------------------------
  void cycle_beauty();

  // ---- 22
  // ----------------------------------------------------------------------------------------
  void toggle_sidebar();
  void toggle_full_screen();
  std::vector<ShortcutRow> shortcut_table_now();
  void rebind_shortcuts();
  void _shortcuts();
  void _arrows_follow_focus(QWidget* _old, QWidget* now);
  Q_SLOT void show_feedback();
  void show_about();
  Q_SLOT void support_file();
  void show_shortcuts();

  // ---- 15
  // ----------------------------------------------------------------------------------------
  void _nudge(double dx_mm, double dy_mm);
  void redraw_soon();
  void _settle();
  void _full_now();

  // ---- 18
  // ----------------------------------------------------------------------------------------
  void _slider_moved();
  SliderValues slider_values() const;
  void set_sliders(const SliderValues& values);
  void _slider_done();

  // ---- 15
  // ----------------------------------------------------------------------------------------
  void _reset_offset();
  void _drag_photos(double x_px, double y_px);
  void _drag_done();
  cv::Mat sheet_image(int dpi = core::config::DPI);
  RenderedBlock _render_block(int dpi);
  virtual int _zoom_dpi();
  int source_dpi_limit() const;
  void _zoom_changed(int percent);
  void _sharpen();

  // ---- 21
  // ----------------------------------------------------------------------------------------
  QString _photo_name() const;
  std::vector<PageRender> _pages_to_print(const QString& scope, const PrintOptions& options);
  cv::Mat _decorate(const cv::Mat& sheet, int dpi, const PrintOptions& options);
  bool _fit_to_printer(const std::array<double, 4>& margins_mm, const PrintOptions& options);

  // ---- 15
  // ----------------------------------------------------------------------------------------
  RectMm block_rect_mm(const QString& guides = QString::fromUtf8(print_dialog::NO_GUIDES.data(),
                                                                 print_dialog::NO_GUIDES.size()));
  GridNow _grid_now();
  std::pair<double, double> _settle_offset();
  // The printable sheet from the last layout at `dpi`, with the block at the current offset.
  cv::Mat _compose_sheet(int dpi);

  // ---- 18
  // ---------------------------------------------------------------------------------------- Asks
  // for width x height when `box` shows its custom entry (`default_text` offered first).
  void _maybe_custom(QComboBox* box, const QString& default_text);
  // Restocks the photo size and document chooser, keeping the current entry when it survives.
  void _fill_photo_box();
  void _document_changed();
  void _retune_face_pct(const core::documents::Document* doc);
  void _maybe_custom_bg(std::optional<int> _index = std::nullopt);
  std::optional<core::config::Rgb> bg_colour() const;
  MmSize _mm(QComboBox* box, std::span<const core::config::NamedSize> table) const;

  // ---- 22
  // ----------------------------------------------------------------------------------------
  // Fills the news strip from the server's answer (none: no slides) and shows its first slide.
  virtual void show_announcement(const std::optional<core::server::Record>& answer);
  virtual void _next_slide();
  void _news_link(const QString& link);
  // The shop record: the latest answer of the maker's server for this shop, or none. Writing it
  // replaces the one held and shows its shop name.
  std::optional<core::server::Record> shop_record() const;
  void set_shop_record(const std::optional<core::server::Record>& record);
  std::shared_ptr<const core::server::Record> _shop_record;

  // ---- 19
  // ----------------------------------------------------------------------------------------
  QString _stored_model();
  QString current_model() const;
  QString selected_model() const;
  void _refresh_model_labels();

  // ---- 22
  // ----------------------------------------------------------------------------------------
  void _taskbar_entry(QWidget* window);

  // ---- 18
  // ----------------------------------------------------------------------------------------
  bool _still_the_same(const PhotoTag& tag, const QString& what, bool pixels = false);
  PhotoTag _photo_tag(bool pixels = false) const;
  void edit_cutout(std::optional<QString> tool = std::nullopt);
  void _editor_pick(const QString& tool);
  void _editor_closed();
  void _main_keys(bool on);
  bool _auto_levels() const;
  void _edited(bool live = false);
  void show_advanced();

  // ---- 22
  // ----------------------------------------------------------------------------------------
  void show_settings(std::optional<QString> page = std::nullopt);
  // The panels Settings borrowed come back as hidden children of the window; the Advanced panel
  // goes back into its own window's layout when that window exists.
  void _take_back_panels();
  // The keys whose values differ between two readings of the stored defaults, compared as values
  // of their rows' kinds (a decimal reads back as text before its first save, as a number after).
  static QStringList _changed_defaults(const settings_dialog::Defaults& before,
                                       const settings_dialog::Defaults& after);
  // The Quick Presets card a host lends Settings; null in the classic window.
  QPointer<QWidget> presets_card;

  // ---- 18
  // ----------------------------------------------------------------------------------------
  void apply_defaults(std::optional<QStringList> changed = std::nullopt);

  // ---- 22
  // ----------------------------------------------------------------------------------------
  std::vector<std::pair<QString, QWidget*>> _widgets() const;
  HistoryState _state() const;
  void _push_state();
  void _restore(const HistoryState& state);
  void undo();
  void redo();

  // ---- 15
  // ----------------------------------------------------------------------------------------
  core::pipeline::PhotoJob _job(MmSize photo_mm);
  ComposedPhoto _composed_photo(MmSize photo_mm);

  // ---- 18
  // ----------------------------------------------------------------------------------------
  void turn_photo(int quarters = 1);

  // ---- 15
  // ----------------------------------------------------------------------------------------
  RowWork _row_work(MmSize photo_mm, const QString& path, const core::pipeline::ImagePtr& cutout,
                    const std::optional<core::pipeline::Caption>& caption,
                    const std::optional<std::array<double, 4>>& crop, const SliderValues& sliders,
                    int turn);
  std::vector<MixedRow> _mixed_rows_wanted(MmSize photo_mm);
  std::optional<std::vector<cv::Mat>> _mixed_cells(MmSize photo_mm);
  bool _compose_rows(const std::vector<MixedRow>& todo, std::map<std::string, cv::Mat>& done);
  void _rows_composed(const std::vector<std::string>& keys, const std::vector<CellResult>& cells,
                      const std::map<std::string, cv::Mat>& done, const QStringList& paths);
  // The mixed sheet's cache of composed rows, its cells and their sizes in mm.
  std::map<std::string, cv::Mat> _mixed_rows;
  std::vector<cv::Mat> _mixed;
  std::vector<MmSize> _mixed_sizes;
  // Counts the cache's resets: a landing of a job started before the last reset stores nothing.
  int _mixed_epoch = 0;
  // Rows whose composition failed on the job service: not asked again until their key changes.
  std::map<std::string, QString> _mixed_failed;

  // ---- 18
  // ----------------------------------------------------------------------------------------
  void _show_tone(const core::pipeline::ReadingPtr& reading);
  core::curves::Curve _curve() const;
  void _show_curve_histogram();
  QString document_id() const;
  QRect _manual_box(QSize size) const;
  void crop_by_hand();
  void _cropped_by_hand(const std::optional<std::array<double, 4>>& fractions, bool keep);
  void _apply_shape(MmSize size);
  void reset_look();
  Look default_look() const;
  Look look() const;
  void set_look(const Look& look);
  void set_apply_all(bool on);
  std::optional<MmSize> own_shape() const;
  MmSize shop_mm() const;
  void _restore_size_after_crop();

  // ---- 15
  // ----------------------------------------------------------------------------------------
  bool _prepared_for(MmSize photo_mm);
  bool _composed_ready(MmSize photo_mm);
  // The landings of the two background jobs; `failed` makes the next rebuild an inline one.
  void _composed_landed(bool failed = false);
  void _prepared(bool failed = false);
  // Turns the controls into a job, composes the photo, lays out and shows the sheet.
  virtual void rebuild();
  // rebuild's steps; a failure leaves them for rebuild to catch or pass on.
  void _rebuild_steps();

  // ---- 22
  // ----------------------------------------------------------------------------------------
  virtual void set_status(const QString& text, const QString& detail = QString());
  virtual void _update_status();
  void say_for_a_moment(const QString& text, int seconds = 8);
  void _notice_over();

  // ---- 15
  // ----------------------------------------------------------------------------------------
  void _check_quality(MmSize photo_mm);
  void _show_quality();
  void _quality_judged(const QualityKey& key, const std::vector<core::documents::Issue>& findings);

  // ---- 21
  // ----------------------------------------------------------------------------------------
  bool _sheet_ready();
  bool _quality_ok_to_print(const QString& action);

  // ---- 15
  // ----------------------------------------------------------------------------------------
  void _settle_quality();
  void _show_thumb(const cv::Mat& img, MmSize photo_mm);

  // ---- 22
  // ----------------------------------------------------------------------------------------
  void _maximise_sheet(bool on);
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

  // ---- 15
  // ----------------------------------------------------------------------------------------
  bool eventFilter(QObject* obj, QEvent* event) override;
  void zoom_thumb(std::optional<double> factor = std::nullopt,
                  std::optional<QPointF> anchor = std::nullopt);
  void _fit_thumb();

  // ---- 22
  // ----------------------------------------------------------------------------------------
  void resizeEvent(QResizeEvent* e) override;

  // ---- 21
  // ----------------------------------------------------------------------------------------
  QString export_ext() const;
  QStringList _inputs() const;
  // The Export command: the sheet at 300 dpi to `path`, or where the Save dialog says. A failure
  // it does not show in a box goes to the handler for uncaught failures, never through Qt.
  void export_(std::optional<QString> path = std::nullopt);
  cv::Mat printable_photo();
  // Where a saved photo goes, and whether the operator confirmed replacing a file there; none when
  // the dialog was cancelled.
  std::optional<OutputTarget> _save_target(const QString& name, const QString& ext);
  // Writes the finished photo to `path` with the Save settings; `replace` only when the operator
  // confirmed replacing a file there. Returns the size engine's sentence, or the empty text.
  QString write_photo(const QString& path, bool replace = false);
  QString save_ext() const;
  void save_photo(std::optional<QString> path = std::nullopt,
                  std::optional<QString> ext = std::nullopt);
  virtual void batch(const QStringList& paths);
  void _batch_next();
  void _batch_cut(const QString& path, const cv::Mat& cutout);
  void _batch_failed_one(const QString& path, const QString& why);
  void _batch_done(bool stopped);
  bool _listen_for_phone();
  void listen_if_paired();
  void pair_phone();
  virtual void _photo_arrived(const QString& path, const QString& name, const QString& device);
  QString _phone_arrivals_say(const QString& device);
  void _forget_phone_burst();
  void print();
  void _count_sheet_detail(int n);
  QString _send_to_printer(const std::vector<PageRender>& pages, const PrintOptions& options);

  // ==== State
  // ======================================================================================
  // Class-wide defaults a window may set for itself.
  bool apply_all = false;
  bool prepare_in_background = false;
  // The update check the Settings window's button runs, when the start-up attached one.
  std::function<void()> check_for_update;

  bool _started = false;
  std::unique_ptr<QSettings> settings;
  core::pipeline::ImagePtr original;
  core::pipeline::ImagePtr cutout;
  cv::Mat sheet;  // empty: none
  ui::batch::Filmstrip* filmstrip = nullptr;
  ui::preview::Preview* preview = nullptr;
  std::array<double, 2> offset_mm{0.0, 0.0};
  std::optional<std::array<double, 4>> manual_crop;
  int turn = 0;
  bool _keep_crop = false;
  std::optional<MmSize> _size_before_crop;
  QPointer<QWidget> _crop_dialog;
  std::optional<PhotoTag> _crop_for;
  QPointer<QWidget> _editor;
  std::optional<PhotoTag> _editing;
  std::optional<double> _edit_started;  // monotonic seconds; none once counted
  ui::jobs::JobPtr _face_job;
  std::pair<double, double> _block_mm{0, 0};
  std::vector<HistoryState> _history;
  int _hindex = -1;
  bool _restoring = false;
  // The bound shortcuts on the arrow keys, and on single characters and the page keys, which a
  // focused field that uses those keys itself takes over; the focus hook is connected once.
  std::vector<QPointer<QShortcut>> _arrow_shortcuts;
  std::vector<QPointer<QShortcut>> _typing_shortcuts;
  bool _follows_focus = false;
  int _zoom = 100;
  QLabel* status = nullptr;
  QProgressBar* busy = nullptr;
  std::optional<QualityKey> _quality_key;
  std::optional<std::string> _mixed_key;
  std::optional<std::string> _before_key;
  std::optional<QString> _run_key;
  bool _batch_stop = false;
  // The batch run's photos still waiting for their cut-out, in order; none before the first run.
  std::optional<QStringList> _batch_queue;
  int _batch_total = 0;                                // photos opened when the run started
  std::vector<std::pair<QString, QString>> _batch_failed;  // (file name, why) skipped so far
  QString _batch_note;                                 // the low-memory note of the run's end
  QPointer<ui::worker::BgWorker> _batch_worker;        // the pass of the photo in hand
  // Which run a pass belongs to: a report of an ended run only stores its cut-out on a row.
  int _batch_generation = 0;
  QPointer<ui::worker::BgWorker> _batch_thread;        // the last pass started, until it is gone
  // "Everyone on one sheet" was ticked when the window was emptied: the next batch ticks it again.
  bool _mixed_auto_off = false;
  bool _cancelled = false;
  QString _status;
  QString _detail;
  QString _beauty;
  std::optional<core::pipeline::Caption> _caption;
  QString _beauty_note;
  std::optional<QString> _loaded_path;
  core::pipeline::ResultPtr _photo;
  std::optional<core::documents::Fit> _fit;
  std::optional<QVariantMap> _sheet_args;
  cv::Mat _mixed_here;
  std::vector<core::pipeline::PhotoJob> _ready;
  ui::jobs::JobPtr _preparing;
  QString _notice;
  std::optional<QualityRun> _quality_pending;  // the judgement running on the job service
  ui::jobs::JobPtr _finishing;
  bool _compose_now = false;
  ui::jobs::JobPtr _composing;
  std::optional<QVariantMap> _laid;
  std::pair<double, double> _paper_mm{210, 297};
  bool _sheet_mixed = false;
  std::optional<QSize> _page_px;
  std::vector<QPointer<QWidget>> _tool_windows;
  std::optional<int> _block_dpi;
  double _level_angle = 0;
  std::map<QString, bool> _hand_levelled;
  QTimer* _tick = nullptr;
  QPointer<QWidget> _adv_dialog;
  QScrollArea* _thumb_scroll = nullptr;
  std::optional<QPointF> _thumb_drag;
  double _thumb_zoom = 1.0;
  QPixmap _thumb_pix;   // null: none
  QPixmap _before_pix;  // null: none
  QPointer<QObject> _phone;
  QPointer<QWidget> _pair_dialog;
  std::optional<RunFor> _bg_job;
  std::optional<RunFor> _wanted_run;

  // Photo and output controls.
  QPushButton* bg_btn = nullptr;
  QPushButton* cancel_btn = nullptr;
  QLabel* next_hint = nullptr;
  QPushButton* print_btn = nullptr;
  QPushButton* print_settings_btn = nullptr;
  QComboBox* format_box = nullptr;
  QToolButton* save_btn = nullptr;
  QActionGroup* format_actions = nullptr;
  std::array<QAction*, 2> batch_actions{};
  ui::phone::PhoneBadge* phone_badge = nullptr;
  // Size, paper, background and copies.
  QCheckBox* keep_bg = nullptr;
  std::map<QComboBox*, MmSize> custom;
  QComboBox* size_box = nullptr;
  QComboBox* paper_box = nullptr;
  QComboBox* bg_box = nullptr;
  std::optional<core::config::Rgb> custom_bg;
  std::map<QString, QToolButton*> bg_chips;
  QWidget* bg_chip_row = nullptr;
  QCheckBox* fill = nullptr;
  QSpinBox* copies = nullptr;
  QComboBox* align = nullptr;
  QWidget* quick_row = nullptr;
  QPushButton* fill_btn = nullptr;
  QCheckBox* mixed = nullptr;
  // Look controls and redraw timers.
  bool _live = false;
  QTimer* _live_timer = nullptr;
  QTimer* _sharpen_timer = nullptr;
  QTimer* _settle_timer = nullptr;
  QComboBox* beauty = nullptr;
  QCheckBox* adapt_tone = nullptr;
  QCheckBox* sharpen_small = nullptr;
  std::map<QString, QSlider*> sliders;
  std::map<QString, QWidget*> slider_values_shown;
  QToolButton* tune_btn = nullptr;
  QWidget* tune_box = nullptr;
  // Models, panels and tools.
  bool _downloading = false;
  QString _active_model;
  std::pair<bool, QString> _applied_matting{true, QString()};
  QWidget* adv_box = nullptr;
  QWidget* models_box = nullptr;
  QGroupBox* _tools_card = nullptr;
  QWidget* print_section = nullptr;
  QComboBox* tool_box = nullptr;
  QPushButton* convert_btn = nullptr;
  // The Advanced panel's controls.
  QSpinBox* margin_mm = nullptr;
  QSpinBox* gap_mm = nullptr;
  QSpinBox* max_cols = nullptr;
  QDoubleSpinBox* border_mm = nullptr;
  QComboBox* border_color = nullptr;
  QSpinBox* face_pct = nullptr;
  QSpinBox* smooth_px = nullptr;
  QCheckBox* auto_level = nullptr;
  QCheckBox* harden_mask = nullptr;
  // Photo column.
  QLabel* thumb = nullptr;
  QPushButton* show_before = nullptr;
  QLabel* quality = nullptr;
  QPushButton* adv_btn = nullptr;
  QPushButton* edit_btn = nullptr;
  QPushButton* crop_btn = nullptr;
  QPushButton* clear_btn = nullptr;
  ui::mask_edit::ToolStrip* edit_strip = nullptr;
  QSplitter* thumb_split = nullptr;
  QVBoxLayout* _photo_col = nullptr;
  // Assembly and top bar.
  QSplitter* splitter = nullptr;
  QWidget* side_panel = nullptr;
  QWidget* page_panel = nullptr;
  QToolButton* sidebar_btn = nullptr;
  QToolButton* undo_btn = nullptr;
  QToolButton* redo_btn = nullptr;
  QToolButton* history_btn = nullptr;
  QMenu* history_menu = nullptr;
  QToolButton* presets_btn = nullptr;
  QMenu* presets_menu = nullptr;
  QLabel* news = nullptr;
  std::vector<std::pair<QString, QString>> _slides;
  int _slide = 0;
  QTimer* _slide_timer = nullptr;
  QToolButton* feedback_btn = nullptr;
  QToolButton* user_btn = nullptr;
  QToolButton* settings_btn = nullptr;
  QToolButton* page_btn = nullptr;
  // Rebuild cycle, photo road and status line.
  bool auto_remove = true;           // remove the background when a photo opens
  int _native_w = 0;                 // source pixels across the crop of the last composition
  std::optional<double> _opened_at;  // monotonic seconds when the photo on screen was loaded
  QPixmap _page_pix;                 // the white page of _page_px
  QTimer* _notice_timer = nullptr;   // ends a passing notice
  int _pass_failures_on = 0;         // >0: a failing rebuild raises to its caller (_full_now)
  bool _inline_once = false;         // the rebuild after a failed job composes in place
  // Quality line.
  std::vector<core::documents::Issue> issues;  // the findings on the quality line
  // Cut-out runs and their progress.
  std::unique_ptr<ui::worker::BgWorker, JoinThread> worker;  // the latest run's thread
  bool _bg_answered = true;          // the latest run's done or failed has been handled
  double _bg_started = 0;            // monotonic seconds when the latest run began
  std::optional<std::pair<QString, core::pipeline::ImagePtr>> _set_aside;  // keep-background
  double _estimate = 0;              // seconds the running cut-out is expected to take
  std::optional<QElapsedTimer> _elapsed;  // since the latest run's progress started
  QString _stage;                    // what the running cut-out is doing
  // The models panel and model downloads.
  QComboBox* model_box = nullptr;
  QPushButton* use_btn = nullptr;
  QPushButton* dl_btn = nullptr;
  QPushButton* del_btn = nullptr;
  QLabel* dl_note = nullptr;
  QLabel* dl_tip = nullptr;
  QLabel* hw_note = nullptr;
  QLabel* dir_label = nullptr;
  QLabel* rec_note = nullptr;
  QProgressBar* dl_bar = nullptr;
  std::unique_ptr<ui::worker::DownloadWorker, JoinThread> dl_worker;  // the latest download
  QTimer* _tip_timer = nullptr;      // the next set-up tip every 4 s while a download runs
  int _tip_at = 0;                   // tips the running download has shown
  QPushButton* dir_btn = nullptr;    // "Change folder…"
  std::vector<QPointer<QComboBox>> _hair_combos;  // every hair-model chooser, kept in step
};

// The custom background colour stored as text ("14,165,233"): three whole numbers 0 to 255
// separated by commas, blanks around them allowed; anything else is no colour.
std::optional<core::config::Rgb> parse_custom_bg(const QString& text);

// Auto beauty's measurement of a cut-out (or a photo): Brightness, Contrast and Sharpness in
// percent, by slider name. Touches no widget, so it runs on the job service; `cutout` is only read.
BeautyValues _measure_beauty(cv::Mat cutout);
// The cut-out bar's value (0 to 99) and the time words of its status line ("about 9 sec left"),
// `seconds` into a run expected to take `estimate` seconds.
std::pair<int, QString> progress_reading(double seconds, double estimate);

// A stored yes/no as the settings table reads it (true, "true", "True", 1, "1").
bool stored_flag(QSettings& settings, const QString& key, bool fallback = false);

}  // namespace ui::main_window
