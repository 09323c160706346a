// The classic window's tool strip: the editor's tools and panel commands as one block of buttons,
// a row per group, each press announcing its name.
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "ui/icons.h"
#include "ui/mask_edit.h"
#include "ui/theme.h"

namespace ui::mask_edit {

namespace {

struct Command {
  const char* name;
  const char* text;
  const char* tip;
};

// The panel commands: no icon.
const Command COMMANDS[] = {
    {"show_auto", "\u2728 Auto", "Auto Retouch \u2014 skin, light and colour in one go"},
    {"show_tone", "Tone curve", "Brighten or darken with a curve"},
    {"show_levels", "Levels", "Black point, gamma and white point"},
    {"show_frame", "Straighten", "Straighten or crop the photo"},
    {"add_name", "Name", "Print a name under the photo"},
    {"add_date", "Date", "Print a date under the photo"},
};

}  // namespace

ToolStrip::ToolStrip(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  const QString ink = palette().color(QPalette::ButtonText).name();
  const QFont font = this->font();
  int r = 0;
  for (const auto& [title, names] : TOOL_GROUPS) {
    auto* head = new QLabel(QString::fromUtf8(title.data(), static_cast<int>(title.size())));
    head->setFont(font);
    theme::secondary(head);
    grid->addWidget(head, r, 0);
    int c = 1;
    for (std::string_view n : names) {
      if (n.empty()) continue;
      const QString name = QString::fromUtf8(n.data(), static_cast<int>(n.size()));
      QString text, tip;
      bool tool = false;
      for (const auto& row : TOOLS) {
        if (row.name == n) {
          text = QString::fromUtf8(row.label);
          tip = text + " \u2014 " + QString::fromUtf8(row.tip);
          tool = true;
        }
      }
      for (const auto& cmd : COMMANDS) {
        if (cmd.name == n) {
          text = QString::fromUtf8(cmd.text);
          tip = QString::fromUtf8(cmd.tip);
        }
      }
      auto* b = new QPushButton(text, this);
      b->setObjectName(name);
      b->setToolTip(tip);
      if (tool) {
        b->setIcon(icons::icon(n, ink));
        b->setIconSize(QSize(14, 14));
      }
      b->setFont(font);
      b->setMinimumHeight(26);
      b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      connect(b, &QPushButton::clicked, this, [this, name] { Q_EMIT picked(name); });
      buttons[name] = b;
      grid->addWidget(b, r, c++);
    }
    ++r;
  }
  // Every button column shares the width alike, so the six Retouch buttons all stay readable.
  for (int c = 1; c <= 6; ++c) grid->setColumnStretch(c, 1);
}

void ToolStrip::set_cutout(bool has_cutout) {
  for (const auto& name : MASK_TOOLS) {
    if (QPushButton* b = button(QString::fromStdString(name))) b->setEnabled(has_cutout);
  }
}

QPushButton* ToolStrip::button(const QString& name) const {
  const auto it = buttons.find(name);
  return it == buttons.end() ? nullptr : it->second;
}

}  // namespace ui::mask_edit
