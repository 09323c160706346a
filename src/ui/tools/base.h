// The tool-window base: the dialog every extra tool shares (files in by dialog or drop, the tool's
// settings form, one output folder, one Run with Stop and progress on the job service, a tick or a
// cross per file) and the drag-out label that offers what a run made as files.
//
// A tool derives from ToolWindow (with Q_OBJECT: its bare class name keys its remembered controls),
// overrides the class texts and the hooks, and is made in two steps: the constructor sets plain
// state only, build() reads the class texts and calls the hooks, so every override is in force
// from the first call. make<T>(parent) does both.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <any>
#include <array>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ui/jobs.h"

class QDrag;
class QFormLayout;
class QGroupBox;
class QListWidget;
class QMimeData;
class QProgressBar;
class QPushButton;

namespace ui::tools::base {

// Put in front of a listed file's name when that input worked, and when it failed.
inline constexpr std::string_view OK_MARK = "\u2713  ";
inline constexpr std::string_view BAD_MARK = "\u2717  ";

// The endings (lower case) of made files that the drag-out label shows as a picture.
inline constexpr std::array<std::string_view, 7> PREVIEWABLE{".jpg", ".jpeg", ".png", ".bmp",
                                                             ".tif", ".tiff", ".webp"};

// The side, in pixels, of the square the preview picture is scaled to fit.
inline constexpr int PREVIEW_PX = 220;

// The tooltip of a drag-out label that offers files.
inline constexpr std::string_view DRAG_TIP =
    "Drag this into a website's upload box, WhatsApp or a folder.";

// Where finished files go until the shop picks another folder: "Quorvel" in the Documents folder
// that Qt reports (the home folder when it reports none), made with its parents. When it cannot
// be made, the failure is logged ("could not make the default output folder") and the home folder
// itself is the answer. Worked out afresh on every call; never throws for that failure.
std::filesystem::path default_folder();

// One input's answer in a run's result. `source` absent: the answer marks no file.
struct FileAnswer {
  std::optional<std::filesystem::path> source;
  std::vector<std::filesystem::path> paths;  // what was written for it, in order
  std::string status = "ok";                 // "fail" when the input failed; anything else worked
  std::string message;                       // one plain sentence, or empty
  // The first written path, or an empty path when nothing was written.
  std::filesystem::path path() const { return paths.empty() ? std::filesystem::path() : paths[0]; }
  bool operator==(const FileAnswer&) const = default;
};

// What a run's function returns, as the base reads it without knowing the tool: a list of per-file
// answers; or a record that carries the written paths; or a record with neither (monostate).
// `extra` holds whatever else a tool's own hooks read.
struct Result {
  std::variant<std::monostate, std::vector<FileAnswer>, std::vector<std::filesystem::path>> value;
  std::any extra;
};

// Whether one input worked, and the sentence for it.
struct Mark {
  bool worked = true;
  std::string message;
  bool operator==(const Mark&) const = default;
};

// The per-file marks of a run: input path to mark. Paths are compared as the platform compares
// file names (platform::paths::compare_key), so "a//b.jpg" finds "a/b.jpg".
class Marks {
 public:
  // Sets the mark of `path`, replacing an earlier one for the same file.
  void set(const std::filesystem::path& path, Mark mark);
  // The mark of `path`, or null.
  const Mark* find(const std::filesystem::path& path) const;
  std::size_t size() const { return by_key_.size(); }
  bool empty() const { return by_key_.empty(); }

 private:
  std::map<std::string, Mark> by_key_;
};

// The work of one run, as a tool's `job` hook names it: a function holding its inputs by value,
// run once on the job service with its extras (progress, notes, the stop flag), and the name its
// log lines carry.
struct Work {
  std::function<Result(const ui::jobs::Extras&)> fn;
  std::string name = "job";
};

// The label that shows what a run made (a picture of it, or its name) and lets the operator pick
// the made files up with the mouse and drop them as files where they have to go.
class DragOut : public QLabel {
  Q_OBJECT
 public:
  explicit DragOut(QWidget* parent = nullptr);

  // Keeps the paths of `paths` at which something exists now (order and duplicates kept) as
  // `files`; sets the open-hand cursor and the drag tooltip when any is left, else the arrow and
  // no tooltip. Picture, text, visibility and a pending press stay.
  void set_files(const std::vector<std::filesystem::path>& paths);

  // A new drag payload: one local-file URL per entry of `files`, in order, and nothing else. The
  // caller owns it.
  QMimeData* mime() const;

  // The files the label offers, in order.
  std::vector<std::filesystem::path> files;
  // Where a left press landed while the label had files; none otherwise.
  std::optional<QPoint> _pressed;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The base dialog of the extra tools.
class ToolWindow : public QDialog {
  Q_OBJECT
 public:
  // Plain state only; nothing is built and no hook is called.
  explicit ToolWindow(QWidget* parent = nullptr);
  ~ToolWindow() override;

  // Builds the whole window from the class texts and the hooks, then puts the remembered control
  // values back. Call once, before the window is shown.
  void build();

  // Makes a tool window of class T with `parent` and builds it; the caller shows it.
  template <class T>
  static T* make(QWidget* parent = nullptr) {
    std::unique_ptr<T> window(new T(parent));
    window->build();
    return window.release();
  }

  // ---- Class texts a tool overrides (read by build() and the members that use them) ----------
  virtual QString TITLE() const;      // the window title: "Tool"
  virtual QString INTRO() const;      // a line of help above everything; empty: none
  virtual QString FILTER() const;     // the "Add files…" dialog's type filter
  virtual QString RUN_TEXT() const;   // the Run button's caption: "Make the files"
  virtual bool NEEDS_FOLDER() const;  // true: a "3 · Save into" group, and Run needs the folder

  // The bare name of the concrete window class ("ConverterWindow"), which keys its remembered
  // controls under "tools/<name>/<key>".
  QString class_name() const;

  // ---- Hooks a tool overrides, in the order the base calls them -----------------------------
  // Fills the empty settings form (once, from build()); calls remember() for each control whose
  // value comes back next time. Base: adds nothing.
  virtual void build_settings(QFormLayout* form);
  // Names the work of a run over the listed `paths` into `dest`. Throws core::errors::ValueError
  // with one plain sentence to refuse the present settings. Base: throws (not implemented).
  virtual Work job(const std::vector<std::filesystem::path>& paths,
                   const std::filesystem::path& dest);
  // One plain line about a finished run. Base: "Finished.".
  virtual QString describe(const Result& result);
  // Called once after the remembered values are back in the controls. Base: nothing.
  virtual void settings_restored();
  // The per-file marks of a finished run. Base: one mark per answer that has a source, worked
  // unless its status is "fail", a later answer replacing an earlier one; none for a result that
  // is not a list of answers.
  virtual Marks marks(const Result& result);
  // The paths a finished run wrote. Base: each answer's non-empty path(), in order; for a record,
  // its paths; nothing for a record without.
  virtual std::vector<std::filesystem::path> outputs(const Result& result);

  // Keeps `widget` under `key` (a later call with the key replaces the control and keeps its
  // place); returns the widget. Combo boxes, spin boxes, double spin boxes, check boxes and line
  // edits are remembered; any other control is kept and never stored.
  template <class W>
  W* remember(W* widget, const QString& key) {
    remember_widget(widget, key);
    return widget;
  }

  // The listed files as paths, in list order (a new list on every call).
  std::vector<std::filesystem::path> paths() const;
  // Lists each of `chosen` (path texts, in order) once, clears the marks and writes the count of
  // files ready, and how many were already listed, to the status line. Empty: nothing changes.
  void add(const QStringList& chosen);

  // ---- The window's widgets and state ---------------------------------------------------------
  QListWidget* files = nullptr;
  QLabel* status = nullptr;
  std::filesystem::path dest;
  QLabel* dest_label = nullptr;
  QProgressBar* bar = nullptr;
  DragOut* preview = nullptr;
  QPushButton* run_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  QPushButton* open_btn = nullptr;
  // The job of the last run started; it stays after the job has ended.
  ui::jobs::JobPtr _job;
  // Remembered controls, in the order of registration.
  std::vector<std::pair<QString, QWidget*>> _kept;
  // What the last run that ended with a result wrote.
  std::vector<std::filesystem::path> _written;

 public Q_SLOTS:
  void add_files();
  void remove_selected();
  void clear_files();
  void choose_folder();
  void open_folder();
  void start();
  void stop();

 public:
  // The running look: Run disabled, Stop, the busy bar; on: "Open the folder" hidden, "Working…".
  void busy(bool on);
  // The bar shows `done` of `total` (the busy indicator for a total of 0).
  void progress(std::int64_t done, std::int64_t total);
  // A run's three endings, on the interface thread.
  void job_done(const Result& result);
  void job_failed(const QString& message);
  void job_stopped();

  // ---- Settings memory and layout builders ---------------------------------------------------
  // A control's value: current text, number, ticked state or text; invalid for other controls.
  static QVariant _value(QWidget* widget);
  // Puts a stored value into a control. Throws core::errors::ValueError when the value does not
  // read as the control's number (no number, NaN, infinite, beyond a whole-number box's range).
  static void _apply(QWidget* widget, const QVariant& value);
  void _save_settings();
  void _restore_settings();
  // The text stored under "tools/<key>", or `fallback` when nothing is.
  QString _remembered(const QString& key, const QString& fallback) const;
  // Stores `value` under "tools/<key>".
  void _remember(const QString& key, const QString& value);
  // A group titled `title` holding `widgets` top to bottom.
  static QGroupBox* _group(const QString& title, std::initializer_list<QWidget*> widgets);
  // A plain widget holding `widgets` left to right, margins 0, then a stretch.
  static QWidget* _row(std::initializer_list<QWidget*> widgets);

  void _clear_marks();
  void _show_marks(const Marks& marks);
  // Shows what the last run made on the drag-out label. A tool may replace it by nothing.
  virtual void _show_preview();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 public:
  // Qt closes a dialog from reject() (Esc) and done() without a close event: the closing step
  // (cancel the job, store the controls) runs here too, once per showing however it closes.
  void done(int result) override;

 private:
  void remember_widget(QWidget* widget, const QString& key);
  void closing();
  bool closed_ = false;
  // Counts the runs started: an answer of an earlier run is dropped on arrival.
  quint64 runs_ = 0;
};

namespace detail {

// The preview picture of the file at `path`, read by Qt's image reader at the size that fits a
// `px` square (keeping the aspect ratio, scaled up when smaller); null when it cannot be read.
QImage preview_image(const std::filesystem::path& path, int px);

// Python's float() of a text: surrounding blanks ignored, digits with single underscores, a point,
// an exponent, "inf", "infinity" and "nan" in any case. None when the text is no number.
std::optional<double> py_float(const QString& text);

// The text Python's str() gives a stored value (True/False for a truth value).
QString text_form(const QVariant& value);

// Where the drag of a DragOut runs; tests see the drag here. Empty restores QDrag::exec.
void set_drag_runner(std::function<void(QDrag& drag, Qt::DropActions actions)> runner);

// Where default_folder() asks for the Documents folder; empty restores QStandardPaths.
void set_documents_source(std::function<QString()> source);

}  // namespace detail

}  // namespace ui::tools::base
