// The shell's link to the classic window's logic: `Engine`, the classic window kept hidden and
// announcing its events as signals, and `Bridge`, which joins the shell's controls to it both
// ways; with the tables the two share.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/main_window.h"
#include "ui/shell/workspace.h"

class QProgressBar;
class QPushButton;
class QTimer;

namespace ui::shell::engine {

// A shell slider's label to the name of the classic window's slider. The shell's sliders run 100
// lower than the window's.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SLIDER_NAMES{{
    {"Brightness", "Brightness"},
    {"Contrast", "Contrast"},
    {"Sharpness", "Sharpness"},
    {"Saturation", "Saturation"},
    {"Warmth", "Warmth"},
    {"Skin Smooth", "Skin smoothing"},
}};

// The web page of the sibling product, offered from the Tools box.
inline constexpr std::string_view NIMBREL_URL = "https://nimbrel.app/";

// The words walked on the Remove Background button during a run, by the run's percentage.
inline constexpr std::array<std::string_view, 6> BUTTON_STEPS{
    "Detecting subject\u2026",    "Removing background\u2026", "Enhancing quality\u2026",
    "Applying auto beauty\u2026", "Smart retouching\u2026",    "Finalising photo\u2026",
};

// The Remove Background button's resting words.
inline constexpr std::string_view BUTTON_IDLE = "Background removes by itself";

// Tips rotated while background work runs: an English line and a Bangla line.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> WORK_TIPS{{
    {"The background is being removed on this computer, which is why it takes a moment.",
     "এই কম্পিউটারেই ব্যাকগ্রাউন্ড সরানো হচ্ছে, তাই একটু সময় লাগছে।"},
    {"Your photos stay on this computer. Nothing is sent to the internet.",
     "আপনার ছবি এই কম্পিউটারেই থাকে, ইন্টারনেটে কিছু যায় না।"},
    {"The customer's photo is safe — no website, no cloud, no account.",
     "কাস্টমারের ছবি নিরাপদ — কোনো ওয়েবসাইটে বা ক্লাউডে যাচ্ছে না।"},
    {"Working offline keeps it private, and keeps it working when the line is down.",
     "ইন্টারনেট ছাড়া চলে বলেই ছবি গোপন থাকে, আর লাইন গেলেও কাজ বন্ধ হয় না।"},
    {"A faster computer finishes sooner; the photo is the same either way.",
     "দ্রুত কম্পিউটারে তাড়াতাড়ি হয়, ছবি কিন্তু একই রকম ভালো হয়।"},
    {"Almost there — the edges around the hair take the longest.",
     "প্রায় হয়ে এসেছে — চুলের কিনারাটুকুতেই সবচেয়ে বেশি সময় লাগে।"},
}};

// The shell's Auto Retouch strength to the classic window's Beautify profile ("Balanced" for any
// other strength).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> RETOUCH_STYLE{{
    {"Light", "Gentle"},
    {"Natural", "Balanced"},
    {"Strong", "Studio"},
}};

// A Tool Options tool name to the photo editor's tool key.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> EDITOR_TOOL{{
    {"Heal", "heal"},
    {"Clone", "clone"},
    {"Brush", "paint"},
    {"Dodge / Burn / Sponge", "light"},
    {"Blur / Sharpen / Smudge", "focus"},
    {"Eraser", "erase"},
}};

// A Tool Options control name to the editor's option key: each key with its first letter made
// upper-case ("Size" to "size" ... "Pressure" to "pressure"), in this order.
const std::vector<std::pair<QString, QString>>& OPTION_KEY();

// A Tool Options "Mode" choice to the editor's brush-mode key.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> MODE_BRUSH{{
    {"Dodge", "dodge"},
    {"Burn", "burn"},
    {"Sponge", "sponge"},
    {"Blur", "blur"},
    {"Sharpen", "sharpen"},
    {"Smudge", "smudge"},
}};

// The cut-guide list's index to the value stored under "print/guides".
inline constexpr std::array<std::string_view, 3> GUIDES{"none", "ticks", "lines"};

// Longest side in pixels of the quick previews the shell's workspace makes.
inline constexpr int QUICK_PREVIEW = 1024;
// Quiet after the last editor stroke before the printed sheet is rebuilt from the editor's work.
inline constexpr int LIVE_EDIT_MS = 450;

// The width given to the engine's status label, which is never shown and so never laid out; it
// fixes where a long status is cut before the shell gets it: at (360 - 8) x 2.5 = 880 pixels of
// text in the label's font, about the two and a half lines of the shell's status line.
inline constexpr int STATUS_WIDTH_PX = 360;

// The classic window, never shown, announcing its events to the shell. Make it with make(); it
// has no parent (a shell window that embeds it gives it one).
class Engine : public ui::main_window::Main {
  Q_OBJECT
 public:
  // Main's two-step construction, then photo preparation moved to the job service and the status
  // label given its width.
  static std::unique_ptr<Engine> make();
  Engine() = default;

  // Main's own work, then rebuilt.
  void rebuild() override;
  // A second photo makes the open one the batch's first row (its cut-out, look and history kept)
  // before Main opens the new one.
  void load(const QString& path) override;
  // With a photo or a row open, the paths join them one by one through load, as many as there is
  // room for; with nothing open, Main's own batch.
  void batch(const QStringList& paths) override;
  // The on-screen sheet is always drawn at the draft resolution (150 dpi).
  int _zoom_dpi() override;
  // A phone photo joins the open ones instead of taking the open photo's place; phonePhoto when
  // the batch grew.
  void _photo_arrived(const QString& path, const QString& name, const QString& device) override;
  void show_announcement(const std::optional<core::server::Record>& answer) override;
  void _next_slide() override;
  void _start_progress(const QString& model) override;
  void _stop_progress() override;
  void _progress_tick() override;
  // cutoutReady only when a cut-out is held afterwards.
  void _bg_done(const cv::Mat& img) override;
  void batch_running(bool on) override;
  void set_status(const QString& text, const QString& detail = QString()) override;
  void _update_status() override;
  // What the status label shows now (elided; never the detail).
  QString _status_text() const;

  // Makes the photo on screen the batch's row 0 and the current row, with the batch's signals
  // held so that the photo is not opened again.
  void _join_open_photo();

 Q_SIGNALS:
  void rebuilt();
  void workRunning(bool on);
  void workProgress(int pct);
  void cutoutReady();
  void statusChanged(const QString& text);
  void batchRunning(bool on);
  void topBarChanged();
  void phonePhoto(const QString& path);
};

// Joins the shell's controls to the hidden engine, both ways: shell to engine only through the
// engine's own widgets and methods, engine to shell after every rebuild with `_pulling` set so
// that nothing echoes back.
class Bridge : public QObject {
  Q_OBJECT
 public:
  using MmSize = ui::main_window::MmSize;

  // `window` is the shell window (also the parent); without an engine the bridge makes its own.
  explicit Bridge(QWidget* window, Engine* engine = nullptr);
  ~Bridge() override;

  // Sets `_pulling` for its lifetime and puts back what it found, also when the work throws.
  class Pulling {
   public:
    explicit Pulling(Bridge& bridge) : bridge_(bridge), was_(bridge._pulling) {
      bridge._pulling = true;
    }
    ~Pulling() { bridge_._pulling = was_; }
    Pulling(const Pulling&) = delete;
    Pulling& operator=(const Pulling&) = delete;

   private:
    Bridge& bridge_;
    bool was_;
  };

  void _wire_engine();
  void _work_tips(bool on);
  void _show_tip();
  void _tools_coming_soon();
  void _top_bar();
  void _rebuilt();
  void _display();
  void _ensure_thumbnail(const std::filesystem::path& path);
  void _show_sheet();
  void _bg_progress(int pct);
  void _bg_idle(bool on);
  void _mark_eraser();
  void _cutout_ready();
  void _offer_pro();
  void _status(const QString& text);
  QString _space_note();
  void pull();
  void _sync_photo_sizes();
  void _lock_while_batch(bool on);
  void _clear_batch();
  void _drop_from_batch(int index);
  void _recut(int index);
  void _on_photo(int index, std::function<void()> then);
  void _keep_own_bg(int index);
  void _show_in_folder(int index);
  void _save_one(int index);
  void _another_size(int index);
  void _wire_centre();
  void open(const workspace::Paths& paths, bool keep_bg = false);
  void _auto_strip(const QString& path);
  void _select(const workspace::PhotoPtr& photo);
  void _sync_editor_backdrop(const QString& name);
  void edit(const QString& tool);
  void _editor_touched();
  void _live_edit_now();
  void _editor_done();
  void _tool_picked(const QString& name);
  void _tool_settings(const QString& tool, const QVariantMap& values);
  void _use_suggested(const QString& tool);
  void _select_tool_for(QWidget* editor);
  void _pull_options();
  void _wire_left();
  void _choose_bg(const QString& name);
  void _match_original_bg();
  void _work_state(bool on);
  // Calls fn(args...) unless the bridge is filling the shell's controls itself.
  template <class Fn, class... A>
  void _push(Fn&& fn, A&&... args) {
    if (!_pulling) std::invoke(std::forward<Fn>(fn), std::forward<A>(args)...);
  }
  void _set_and_rebuild(const std::function<void(const QVariant&)>& setter, const QVariant& value);
  void _custom_bg();
  void _auto_retouch();
  void _auto_fit();
  void _wire_right();
  void _head_moved(int value);
  bool _own_size(MmSize mm);
  void _size_picked(int index);
  void _photo_size_mm(MmSize mm);
  void _paper();
  int _default_copies();
  void _border();
  void _store(const QString& key, const QVariant& value);

  // Fields, in the order the constructor sets them.
  QWidget* window;
  Engine* engine;
  bool _pulling = false;
  QPointer<QWidget> _editor;
  std::optional<QString> _selected_path;
  std::map<QString, int> _asked;  // "copies" and "cols"
  bool _work_busy = false;
  std::optional<QString> _pending_bg;
  std::map<QString, workspace::PhotoPtr> _finished;  // path text to the finished photo shown
  QStringList _size_names;
  QTimer* _live_edit = nullptr;
  // The centre's: the next work tip, the tip timer, the batch Cancel button, and the engine's
  // progress bar, borrowed (the engine owns it and may drop it).
  int _tip_at = 0;
  QTimer* _tip_timer = nullptr;
  QPushButton* batch_cancel = nullptr;
  QPointer<QProgressBar> busy;

 private:
  std::unique_ptr<Engine> own_engine_;  // the engine made here when none was given
};

}  // namespace ui::shell::engine
