#include "ui/converter.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/convert.h"
#include "ui/theme.h"

namespace ui::converter {

namespace fs = std::filesystem;
using ui::tools::base::FileAnswer;
using ui::tools::base::Result;
using ui::tools::base::Work;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }
QString chosen() { return QString::fromUtf8(CHOSEN.data(), qsizetype(CHOSEN.size())); }
const QString FULL = u("\u26f6  Full screen");
const QString EXIT_FULL = u("\u26f6  Exit full screen");

}  // namespace

ConverterWindow::ConverterWindow(QWidget* parent) : ToolWindow(parent) {}

ConverterWindow* ConverterWindow::open(QWidget* parent) {
  std::unique_ptr<ConverterWindow> window(new ConverterWindow(parent));
  window->build();
  window->lay_out();
  return window.release();
}

QString ConverterWindow::TITLE() const { return u("File Converter"); }
QString ConverterWindow::INTRO() const {
  return u("Change a photo or a PDF into the file type a website or a customer asks for \u2014 "
           "JPG, PNG, PDF or HEIC.");
}
QString ConverterWindow::FILTER() const {
  return u("Pictures and PDFs (*.jpg *.jpeg *.png *.pdf *.heic *.heif);;All files (*)");
}
QString ConverterWindow::RUN_TEXT() const { return u("Convert  \u2192"); }

void ConverterWindow::lay_out() {
  QLayout* old = layout();
  if (!old) throw std::logic_error("the tool window has no layout to take apart");
  std::vector<QWidget*> widgets;
  for (int i = 0; i < old->count(); ++i) {
    if (QWidget* w = old->itemAt(i)->widget()) widgets.push_back(w);
  }
  auto* holder = new QWidget;
  holder->setLayout(old);

  std::vector<QGroupBox*> groups;
  QLabel* intro = nullptr;
  for (QWidget* w : widgets) {
    if (auto* g = qobject_cast<QGroupBox*>(w)) groups.push_back(g);
    auto* label = qobject_cast<QLabel*>(w);
    if (!intro && label && label != status && label != preview) intro = label;
  }
  QWidget* buttons = run_btn->parentWidget();
  if (groups.size() != 3 || !intro || !buttons) {
    delete holder;
    throw std::logic_error("the tool window's layout is not the one the converter expects");
  }
  QGroupBox* input_box = groups[0];
  QGroupBox* settings_box = groups[1];
  QGroupBox* save_box = groups[2];

  run_btn->setProperty("primary", true);
  run_btn->setMinimumHeight(34);
  run_btn->setMinimumWidth(140);
  intro->setStyleSheet(u("font-size: 10pt;"));
  auto* heading = new QLabel(TITLE());
  heading->setStyleSheet(u("font-size: 15pt; font-weight: 600;"));

  input_box->setTitle(u("Input  \u00b7  your files (or drag them in)"));
  settings_box->setTitle(u("Output  \u00b7  convert and size in one go"));
  save_box->setTitle(u("Save into"));

  auto* right = new QVBoxLayout;
  right->addWidget(settings_box);
  right->addWidget(save_box);
  right->addStretch(1);

  preview->setParent(this);
  preview->hide();

  auto* arrow = new QLabel(u("\u2192"));
  arrow->setAlignment(Qt::AlignCenter);
  arrow->setStyleSheet(u("font-size:32px"));
  ui::theme::secondary(arrow);

  auto* sides = new QHBoxLayout;
  sides->addWidget(input_box, 1);
  sides->addWidget(arrow, 0);
  sides->addLayout(right, 1);

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(18, 14, 18, 14);
  lay->setSpacing(10);
  sides->setSpacing(14);
  lay->addWidget(intro);
  lay->addLayout(sides, 1);
  lay->addWidget(bar);
  lay->addWidget(status);

  summary = new QLabel;
  summary->setStyleSheet(u("font-size: 10pt; font-weight: 600;"));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(summary, 1);
  bottom->addWidget(buttons);
  lay->addLayout(bottom);

  QAbstractItemModel* model = files->model();
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] { _say_what_you_get(); });
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { _say_what_you_get(); });
  // "Clear the list" empties the list in one step, which the model reports as a reset.
  connect(model, &QAbstractItemModel::modelReset, this, [this] { _say_what_you_get(); });
  _say_what_you_get();

  setMinimumWidth(880);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);

  full_btn = new QPushButton(FULL);
  full_btn->setToolTip(u("Fill the screen (F11). Press Esc to come back."));
  connect(full_btn, &QPushButton::clicked, this, [this] { toggle_full_screen(); });

  auto* top = new QHBoxLayout;
  top->addWidget(heading, 1);
  top->addWidget(full_btn);
  lay->insertLayout(0, top);

  auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
  connect(f11, &QShortcut::activated, this, [this] { toggle_full_screen(); });

  holder->deleteLater();
}

void ConverterWindow::toggle_full_screen() {
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
  full_btn->setText(isFullScreen() ? EXIT_FULL : FULL);
}

void ConverterWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && isFullScreen()) {
    toggle_full_screen();
    return;
  }
  ToolWindow::keyPressEvent(event);
}

void ConverterWindow::_show_preview() {}

// ------------------------------------------------------------------------------ settings form

void ConverterWindow::build_settings(QFormLayout* form) {
  target = new QComboBox(this);
  for (const core::convert::Target& t : core::convert::TARGETS()) {
    target->addItem(QString::fromUtf8(t.name.data(), qsizetype(t.name.size())));
  }
  target->hide();

  tiles = new QButtonGroup(this);
  auto* tile_grid = new QGridLayout;
  tile_grid->setSpacing(6);
  for (int i = 0; i < target->count(); ++i) {
    const QString name = target->itemText(i);
    auto* tile = new QPushButton(name);
    tile->setCheckable(true);
    tile->setMinimumHeight(34);
    connect(tile, &QPushButton::clicked, this, [this, name] { target->setCurrentText(name); });
    tiles->addButton(tile, i);
    tile_grid->addWidget(tile, i / 5, i % 5);
  }
  auto* tile_panel = new QWidget;
  tile_panel->setLayout(tile_grid);
  tile_panel->setStyleSheet(chosen());

  together = new QCheckBox(u("All the files into one PDF"));
  together->setToolTip(u("In the order of the list: first file, first page."));

  max_kb = new QDoubleSpinBox;
  max_kb->setRange(0, 100000);
  max_kb->setValue(0);
  max_kb->setDecimals(0);
  max_kb->setSpecialValueText(u("no limit"));
  max_kb->setSuffix(u(" KB"));
  max_kb->setToolTip(u("Type the size the website asks for."));

  presets = new QButtonGroup(this);
  auto* size_grid = new QGridLayout;
  size_grid->setSpacing(6);
  const int kbs[] = {300, 200, 100, 50};
  for (int i = 0; i < 4; ++i) {
    const int kb = kbs[i];
    auto* b = new QPushButton(u("Under ") + QString::number(kb) + u(" KB"));
    b->setCheckable(true);
    connect(b, &QPushButton::clicked, this, [this, kb] { max_kb->setValue(kb); });
    presets->addButton(b, kb);
    size_grid->addWidget(b, 0, i);
  }
  auto* any = new QPushButton(u("Any size"));
  any->setCheckable(true);
  connect(any, &QPushButton::clicked, this, [this] { max_kb->setValue(0); });
  presets->addButton(any, 0);
  size_grid->addWidget(any, 0, 4);
  size_grid->addWidget(new QLabel(u("Or your own:")), 1, 0, Qt::AlignRight);
  size_grid->addWidget(max_kb, 1, 1, 1, 2);
  auto* size_panel = new QWidget;
  size_panel->setLayout(size_grid);
  size_panel->setStyleSheet(chosen());

  auto* hint = new QLabel(
      u("Best quality that fits. A JPG that is already small enough is kept exactly as it is."));
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignLeft);
  ui::theme::secondary(hint);

  connect(max_kb, &QDoubleSpinBox::valueChanged, this, [this](double v) { _light_preset(v); });
  connect(max_kb, &QDoubleSpinBox::valueChanged, this, [this] { _say_what_you_get(); });
  connect(target, &QComboBox::currentTextChanged, this,
          [this](const QString& name) { _follow_target(name); });
  connect(together, &QCheckBox::toggled, this, [this] { _say_what_you_get(); });

  remember(target, u("convert_to"));
  remember(max_kb, u("convert_max_kb"));

  form->addRow(u("Convert to"), tile_panel);
  form->addRow(QString(), remember(together, u("convert_together")));
  form->addRow(u("File size"), size_panel);
  form->addRow(QString(), hint);
}

void ConverterWindow::settings_restored() { _follow_target(target->currentText()); }

void ConverterWindow::_light_preset(double value) {
  QAbstractButton* match = nullptr;
  if (value == std::trunc(value) && std::abs(value) < 1e9) {
    match = presets->button(static_cast<int>(value));
  }
  presets->setExclusive(false);
  for (QAbstractButton* b : presets->buttons()) b->setChecked(b == match);
  presets->setExclusive(true);
}

void ConverterWindow::_follow_target(const QString& name) {
  if (QAbstractButton* tile = tiles->button(target->currentIndex())) tile->setChecked(true);
  _light_preset(max_kb->value());
  together->setVisible(name == u("PDF"));
  _say_what_you_get();
}

void ConverterWindow::_say_what_you_get() {
  if (!summary) return;
  const int count = files->count();
  const QString kind = target->currentText();
  const double kb = max_kb->value();
  const QString size = kb != 0 ? u(", under ") + QString::number(kb, 'f', 0) + u(" KB") : QString();
  if (count == 0) {
    summary->setText(u("\u2192 ") + kind + size);
    return;
  }
  const bool one = (kind == u("PDF") && together->isChecked() && count > 1) || count == 1;
  const QString out = one ? u("1 file") : QString::number(count) + u(" files");
  summary->setText(QString::number(count) + u(" in  \u2192  ") + out + u(" out, as ") + kind +
                   size);
}

// ------------------------------------------------------------------------------ run and report

Work ConverterWindow::job(const std::vector<fs::path>& paths, const fs::path& dest) {
  core::convert::RunOptions options;
  options.target = target->currentText().toStdString();
  options.max_kb = max_kb->value();
  options.together = together->isChecked();
  Work work;
  work.name = "convert_files";
  work.fn = [paths, dest, options](const ui::jobs::Extras& extras) {
    core::convert::RunOptions run = options;
    run.on_progress = extras.on_progress;
    run.should_stop = extras.should_stop;
    const std::vector<core::convert::ConvertResult> answers =
        core::convert::convert_files(paths, dest, run);
    std::vector<FileAnswer> list;
    list.reserve(answers.size());
    for (const auto& a : answers) list.push_back({a.source, a.paths, a.status, a.message});
    Result result;
    result.value = std::move(list);
    return result;
  };
  return work;
}

std::vector<fs::path> ConverterWindow::outputs(const Result& result) {
  std::vector<fs::path> out;
  if (const auto* list = std::get_if<std::vector<FileAnswer>>(&result.value)) {
    for (const FileAnswer& a : *list) out.insert(out.end(), a.paths.begin(), a.paths.end());
  }
  return out;
}

QString ConverterWindow::describe(const Result& result) {
  const auto* list = std::get_if<std::vector<FileAnswer>>(&result.value);
  if (!list) return u("Nothing to do.");
  std::size_t made = 0;
  std::vector<const FileAnswer*> failed;
  std::vector<const FileAnswer*> noted;
  for (const FileAnswer& a : *list) {
    if (a.status == "ok") {
      made += a.paths.size();
      if (!a.message.empty()) noted.push_back(&a);
    } else if (a.status == "fail") {
      failed.push_back(&a);
    }
  }
  if (made == 0) {
    return failed.empty() ? u("Nothing to do.") : QString::fromStdString(failed.front()->message);
  }
  QString line = u("Saved ") + QString::number(made) + u(" file") + (made == 1 ? u("") : u("s")) +
                 u(".");
  if (!failed.empty()) {
    line += u(" ") + QString::number(failed.size()) + u(" could not be converted.");
  }
  if (!noted.empty()) line += u(" ") + QString::fromStdString(noted.front()->message);
  return line;
}

}  // namespace ui::converter
