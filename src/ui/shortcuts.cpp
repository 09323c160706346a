// Shortcut tables: their key bindings, the shop's own keys, and the sheet that lists them.
#include "ui/shortcuts.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/incidents.h"
#include "core/pyjson.h"

namespace ui::shortcuts {

void bind(QWidget* widget, const std::vector<Row>& table) {
  for (const Row& row : table) {
    if (!row.slot) continue;
    auto* sc = new QShortcut(QKeySequence(row.keys), widget);
    QObject::connect(sc, &QShortcut::activated, widget, [slot = row.slot] {
      try {
        slot();
      } catch (...) {
        core::incidents::uncaught(std::current_exception());
      }
    });
  }
}

std::vector<Listed> labelled(const std::vector<Row>& table) {
  std::vector<Listed> out;
  for (const Row& row : table) {
    if (!row.label.isEmpty()) out.push_back({row.group, row.keys, row.label});
  }
  return out;
}

Overrides overrides(QSettings& settings, const QString& scope) {
  QString text = settings.value("shortcuts/" + scope, QString("{}")).toString();
  if (text.isEmpty()) text = "{}";
  const QByteArray utf8 = text.toUtf8();
  const auto parsed = core::pyjson::loads(std::string_view(utf8.constData(), utf8.size()));
  if (!parsed || !parsed->is_object()) return {};
  Overrides out;
  for (const auto& [name, value] : parsed->items()) {
    const std::string chosen =
        value.is_string() ? value.get<std::string>() : core::pyjson::dumps(value, false);
    out.emplace_back(QString::fromStdString(name), QString::fromStdString(chosen));
  }
  return out;
}

std::vector<Row> customised(const std::vector<Row>& table, const Overrides& chosen) {
  std::vector<Row> out;
  out.reserve(table.size());
  for (const Row& row : table) {
    Row r = row;
    // A name stored twice: the later one holds, as a JSON reader keeps the last.
    for (const auto& [standard, keys] : chosen)
      if (standard == row.keys) r.keys = keys;
    out.push_back(std::move(r));
  }
  return out;
}

namespace detail {

QWidget* _keycaps(const QString& keys) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  const QStringList alternatives = keys.split(" / ");
  for (int a = 0; a < alternatives.size(); ++a) {
    const QString& alt = alternatives[a];
    if (a > 0) row->addWidget(new QLabel("or"));
    QStringList names;
    if (alt == "+") {
      names << "+";
    } else if (alt.endsWith("++")) {
      names = alt.left(alt.size() - 2).split('+');
      names << "+";
    } else {
      names = alt.split('+');
    }
    for (int n = 0; n < names.size(); ++n) {
      if (n > 0) row->addWidget(new QLabel("+"));
      auto* cap = new QLabel(names[n].trimmed());
      cap->setObjectName("keycap");
      cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      row->addWidget(cap);
    }
  }
  row->addStretch(1);
  return box;
}

void narrow(const Found& found, const QString& text) {
  static const QRegularExpression blanks("\\s+");
  const QStringList words = text.toLower().split(blanks, Qt::SkipEmptyParts);
  bool any_card = false;
  for (const Card& card : found.cards) {
    bool any = false;
    for (const Item& item : card.items) {
      const bool on = std::all_of(words.begin(), words.end(),
                                  [&item](const QString& w) { return item.text.contains(w); });
      item.caps->setVisible(on);
      item.label->setVisible(on);
      any = any || on;
    }
    card.frame->setVisible(any);
    any_card = any_card || any;
  }
  if (found.none) found.none->setVisible(!any_card);
}

}  // namespace detail

QDialog* show(QWidget* parent, const std::vector<Listed>& rows, const QString& title) {
  auto* sheet = new QDialog(parent);
  sheet->setWindowTitle(title);
  sheet->setObjectName("shortcutsPage");
  auto* outer = new QVBoxLayout(sheet);
  outer->setContentsMargins(18, 16, 18, 14);
  auto* heading = new QLabel(title);
  heading->setObjectName("settingsTitle");
  outer->addWidget(heading);
  auto* blurb = new QLabel("Keys that do the work without the mouse. Type to find one.");
  blurb->setObjectName("settingsBlurb");
  outer->addWidget(blurb);
  auto* search = new QLineEdit;
  search->setPlaceholderText("Search, e.g. print, zoom, undo");
  search->setClearButtonEnabled(true);
  outer->addWidget(search);

  // Groups in the order they first appear; a group's rows in table order, wherever they stand.
  std::vector<QString> order;
  std::map<QString, std::vector<const Listed*>> groups;
  for (const Listed& r : rows) {
    auto [it, added] = groups.try_emplace(r.group);
    if (added) order.push_back(r.group);
    it->second.push_back(&r);
  }

  auto* columns = new QHBoxLayout;
  columns->setSpacing(12);
  std::array<QVBoxLayout*, COLUMNS> cols{};
  std::array<int, COLUMNS> heights{};
  for (auto& c : cols) {
    c = new QVBoxLayout;
    c->setSpacing(12);
    columns->addLayout(c, 1);
  }
  auto found = std::make_shared<detail::Found>();
  for (const QString& g : order) {
    // Each card goes to the lowest column, the leftmost of equals; a card measures its rows + 2.
    const auto c = static_cast<std::size_t>(std::min_element(heights.begin(), heights.end()) -
                                            heights.begin());
    auto* card = new QFrame;
    card->setObjectName("settingsCard");
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(14, 10, 14, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    auto* head = new QLabel(g.toUpper());
    head->setObjectName("settingsSection");
    grid->addWidget(head, 0, 0, 1, 2);
    detail::Card entry{card, {}};
    int r = 1;
    for (const Listed* row : groups[g]) {
      QWidget* caps = detail::_keycaps(row->keys);
      auto* label = new QLabel(row->label);
      label->setWordWrap(true);
      grid->addWidget(caps, r, 0, Qt::AlignTop);
      grid->addWidget(label, r, 1, Qt::AlignTop);
      entry.items.push_back(
          {(row->keys + " " + row->label + " " + row->group).toLower(), caps, label});
      ++r;
    }
    grid->setColumnStretch(1, 1);
    cols[c]->addWidget(card);
    heights[c] += static_cast<int>(groups[g].size()) + 2;
    found->cards.push_back(std::move(entry));
  }
  for (auto* c : cols) c->addStretch(1);
  auto* inner = new QWidget;
  inner->setLayout(columns);
  auto* area = new QScrollArea;
  area->setWidget(inner);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setObjectName("settingsPage");
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(area, 1);
  auto* none = new QLabel("No shortcut matches.");
  none->setAlignment(Qt::AlignCenter);
  none->hide();
  outer->addWidget(none, 0);
  found->none = none;
  QObject::connect(search, &QLineEdit::textChanged, sheet,
                   [found](const QString& text) { detail::narrow(*found, text); });
  sheet->resize(MIN_WIDTH, 640);
  sheet->setModal(false);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->show();
  search->setFocus();
  return sheet;
}

}  // namespace ui::shortcuts
