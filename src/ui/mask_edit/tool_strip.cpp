// The classic window's tool strip: one button per editor tool, grouped, each sending its name.
#include "ui/mask_edit.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace ui::mask_edit {

ToolStrip::ToolStrip(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  for (const auto& [group, names] : TOOL_GROUPS) {
    for (std::string_view n : names) {
      if (n.empty()) continue;
      const QString name = QString::fromUtf8(n.data(), static_cast<int>(n.size()));
      auto* b = new QPushButton(name, this);
      b->setObjectName(name);
      b->setProperty("group", QString::fromUtf8(group.data(), static_cast<int>(group.size())));
      connect(b, &QPushButton::clicked, this, [this, name] { Q_EMIT picked(name); });
      row->addWidget(b);
      buttons_.emplace_back(name, b);
    }
  }
}

void ToolStrip::set_cutout(bool has_cutout) {
  for (const auto& [name, b] : buttons_)
    if (b->property("group").toString() == "Cutout") b->setEnabled(has_cutout);
}

QPushButton* ToolStrip::button(const QString& name) const {
  for (const auto& [n, b] : buttons_)
    if (n == name) return b;
  return nullptr;
}

}  // namespace ui::mask_edit
