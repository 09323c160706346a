// Shortcut tables: their key bindings and the sheet that lists them.
#include "ui/shortcuts.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "ui/theme.h"

namespace ui::shortcuts {

void bind(QWidget* widget, const std::vector<Row>& table) {
  for (const Row& row : table) {
    if (!row.slot) continue;
    auto* sc = new QShortcut(QKeySequence(row.keys), widget);
    QObject::connect(sc, &QShortcut::activated, widget, row.slot);
  }
}

std::vector<Listed> labelled(const std::vector<Row>& table) {
  std::vector<Listed> out;
  for (const Row& row : table) {
    if (!row.label.isEmpty()) out.push_back({row.group, row.keys, row.label});
  }
  return out;
}

namespace {

// The key caps of one key text: "Ctrl+Shift+Z" as three caps; a lone "+" or text with blanks
// (the mouse rows) as one cap.
QWidget* caps(const QString& keys) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  QStringList parts;
  if (keys.contains(' ') || keys == "+") {
    parts << keys;
  } else {
    QString rest = keys;
    while (!rest.isEmpty()) {
      const int at = rest.indexOf('+', 1);
      if (at < 0) {
        parts << rest;
        break;
      }
      parts << rest.left(at);
      rest = rest.mid(at + 1);
    }
  }
  for (const QString& p : parts) {
    auto* cap = new QLabel(p);
    cap->setStyleSheet(
        "QLabel { border: 1px solid palette(mid); border-bottom-width: 2px; border-radius: 4px; "
        "padding: 1px 6px; background: palette(base); }");
    row->addWidget(cap);
  }
  row->addStretch(1);
  return box;
}

}  // namespace

QDialog* show(QWidget* parent, const std::vector<Listed>& rows, const QString& title) {
  auto* sheet = new QDialog(parent);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setModal(false);
  sheet->setWindowTitle(title);
  sheet->resize(1180, 640);
  auto* outer = new QVBoxLayout(sheet);
  auto* search = new QLineEdit;
  search->setPlaceholderText("Search shortcuts");
  search->setClearButtonEnabled(true);
  search->setObjectName("search");
  outer->addWidget(search);

  std::vector<QString> order;
  std::map<QString, std::vector<const Listed*>> groups;
  for (const Listed& r : rows) {
    if (!groups.count(r.group)) order.push_back(r.group);
    groups[r.group].push_back(&r);
  }
  // Three columns of even height: each card goes to the column with the fewest rows so far.
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  auto* grid = new QHBoxLayout(inner);
  std::array<QVBoxLayout*, 3> cols{};
  std::array<int, 3> heights{0, 0, 0};
  for (auto& c : cols) {
    c = new QVBoxLayout;
    c->setSpacing(10);
    grid->addLayout(c, 1);
  }
  struct Line {
    QWidget* keys;
    QLabel* label;
    QString text;
  };
  auto lines = std::make_shared<std::vector<std::pair<QFrame*, std::vector<Line>>>>();
  for (const QString& g : order) {
    auto* card = new QFrame;
    card->setObjectName("card");
    card->setFrameShape(QFrame::StyledPanel);
    auto* col = new QGridLayout(card);
    auto* head = new QLabel(g);
    QFont f = head->font();
    f.setBold(true);
    head->setFont(f);
    col->addWidget(head, 0, 0, 1, 2);
    std::vector<Line> mine;
    int r = 1;
    for (const Listed* row : groups[g]) {
      QWidget* k = caps(row->keys);
      auto* l = new QLabel(row->label);
      l->setWordWrap(true);
      col->addWidget(k, r, 0);
      col->addWidget(l, r, 1);
      mine.push_back({k, l, (row->keys + " " + row->label).toLower()});
      ++r;
    }
    col->setColumnStretch(1, 1);
    const int c = static_cast<int>(std::min_element(heights.begin(), heights.end()) -
                                   heights.begin());
    heights[c] += static_cast<int>(groups[g].size()) + 2;
    cols[c]->addWidget(card);
    lines->push_back({card, std::move(mine)});
  }
  for (auto* c : cols) c->addStretch(1);
  area->setWidget(inner);
  outer->addWidget(area, 1);
  QObject::connect(search, &QLineEdit::textChanged, sheet, [lines](const QString& text) {
    const QString want = text.trimmed().toLower();
    for (auto& [card, mine] : *lines) {
      bool any = false;
      for (auto& line : mine) {
        const bool on = want.isEmpty() || line.text.contains(want);
        line.keys->setVisible(on);
        line.label->setVisible(on);
        any = any || on;
      }
      card->setVisible(any);
    }
  });
  sheet->show();
  search->setFocus();
  return sheet;
}

Overrides overrides(QSettings& settings, const QString& scope) {
  const std::string text = settings.value("shortcuts/" + scope, QString()).toString().toStdString();
  if (text.empty()) return {};
  const auto stored = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) return {};  // a refused parse gives a value that is no object either
  Overrides out;
  for (const auto& [key, value] : stored.items())
    out.emplace_back(
        QString::fromStdString(key),
        QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump()));
  return out;
}

}  // namespace ui::shortcuts
