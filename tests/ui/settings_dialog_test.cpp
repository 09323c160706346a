// The table of stored defaults: its rows and shipped values, load() on an empty and on a
// hand-written store, the former tone keys, and value()/set_value() on every kind of control.

#include "ui/settings_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <fstream>
#include <memory>
#include <set>

#include "support/log_capture.h"
#include "support/tempdir.h"
#include "ui/curve_edit.h"

namespace sd = ui::settings_dialog;
using ::testing::ElementsAre;

namespace {

// A store on an INI file written by hand, as a shop's technician might leave it.
class HandWritten {
 public:
  explicit HandWritten(const std::string& text) {
    path_ = dir_.path() / "store.ini";
    std::ofstream(path_) << text;
    settings =
        std::make_unique<QSettings>(QString::fromStdString(path_.string()), QSettings::IniFormat);
  }
  std::unique_ptr<QSettings> settings;

 private:
  testsupport::TempDir dir_;
  std::filesystem::path path_;
};

std::unique_ptr<QWidget> make(std::string_view key) {
  const sd::Field* f = sd::field(key);
  EXPECT_NE(f, nullptr) << key;
  return std::unique_ptr<QWidget>(f->factory());
}

}  // namespace

TEST(SettingsTable, HasFortyRowsInJoinOrder) {
  ASSERT_EQ(sd::ALL_FIELDS.size(), 40u);
  EXPECT_EQ(sd::FIELDS.size(), 16u);
  EXPECT_EQ(sd::BEAUTY_FIELDS.size(), 2u);
  EXPECT_EQ(sd::SAVE_FIELDS.size(), 6u);
  EXPECT_EQ(sd::PRINT_FIELDS.size(), 14u);
  EXPECT_EQ(sd::ALL_FIELDS[18].key, "save_dir");
  EXPECT_EQ(sd::ALL_FIELDS[24].key, "print/paper_mismatch");
  EXPECT_EQ(sd::ALL_FIELDS[38].key, "theme");
  EXPECT_EQ(sd::ALL_FIELDS[39].key, "auto_update");
  std::set<std::string> keys;
  for (const auto& f : sd::ALL_FIELDS) {
    EXPECT_TRUE(keys.insert(f.key).second) << f.key;
    EXPECT_NE(f.key.rfind("default/", 0), 0u) << f.key;
    EXPECT_FALSE(f.label.isEmpty());
    EXPECT_TRUE(static_cast<bool>(f.factory)) << f.key;
  }
}

TEST(SettingsTable, PathsAddDefaultOnlyWithoutASlash) {
  EXPECT_EQ(sd::_where("theme"), "default/theme");
  EXPECT_EQ(sd::_where("print/copies_a4"), "print/copies_a4");
  EXPECT_EQ(sd::_where("default/theme"), "default/theme");
  EXPECT_EQ(sd::field("save_max_kb")->path(), "default/save_max_kb");
  for (const auto& f : sd::PRINT_FIELDS) EXPECT_TRUE(f.path().startsWith("print/"));
}

TEST(SettingsTable, PagesListOnlyTableKeysAndLeaveElevenRowsOut) {
  std::set<std::string> shown;
  for (const auto& page : sd::PAGES)
    for (auto k : page.keys) {
      EXPECT_NE(sd::field(k), nullptr) << k;
      shown.insert(std::string(k));
    }
  EXPECT_EQ(shown.size(), 29u);
  for (const char* k : {"document", "foreign_docs", "margin", "gap", "cols", "border", "face",
                        "auto_level", "harden", "smooth", "matting"})
    EXPECT_EQ(shown.count(k), 0u) << k;
  ASSERT_EQ(sd::SECTIONS.size(), 8u);
  EXPECT_EQ(sd::SECTIONS[3].heading, "Output");
  EXPECT_THAT(sd::SECTIONS[3].titles, ElementsAre("Print", "Save"));
  EXPECT_EQ(sd::PAGES.back().title, "Shortcuts");
  EXPECT_TRUE(sd::PAGES.back().keys.empty());
}

TEST(SettingsLoad, EmptyStoreGivesTheShippedDefaultsWithTheirTypes) {
  HandWritten store("");
  const sd::Defaults d = sd::load(*store.settings);
  ASSERT_EQ(d.items().size(), 40u);
  struct Case {
    const char* key;
    QVariant want;
    QMetaType::Type type;
  };
  const std::vector<Case> cases{
      {"document", "none", QMetaType::QString},
      {"foreign_docs", true, QMetaType::Bool},
      {"photo_size", "Passport 30x40", QMetaType::QString},
      {"paper", "A4", QMetaType::QString},
      {"background", "White", QMetaType::QString},
      {"margin", 2, QMetaType::Int},
      {"gap", 3, QMetaType::Int},
      {"cols", 3, QMetaType::Int},
      {"border", 0.3, QMetaType::Double},
      {"face", 40, QMetaType::Int},
      {"smooth", 15, QMetaType::Int},
      {"matting", false, QMetaType::Bool},
      {"curve", "0,0;255,255", QMetaType::QString},
      {"beauty", "Colour only", QMetaType::QString},
      {"save_dir", "", QMetaType::QString},
      {"save_format", "PNG", QMetaType::QString},
      {"save_quality", 95, QMetaType::Int},
      {"print/paper_mismatch", "printer", QMetaType::QString},
      {"print/fit", false, QMetaType::Bool},
      {"print/dpi", 0, QMetaType::Int},
      {"print/guides", "none", QMetaType::QString},
      {"print/lift", 10, QMetaType::Int},
      {"print/sharpen", 50, QMetaType::Int},
      {"print/label_text", "", QMetaType::QString},
      {"print/offset_x", 0.0, QMetaType::Double},
      {"print/scale", 100.0, QMetaType::Double},
      {"theme", "Same as system", QMetaType::QString},
      {"auto_update", true, QMetaType::Bool},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d[c.key], c.want) << c.key;
    EXPECT_EQ(d[c.key].typeId(), c.type) << c.key;
  }
  // Items come in table order.
  EXPECT_EQ(d.items()[18].first, "save_dir");
  EXPECT_TRUE(store.settings->allKeys().isEmpty());
}

TEST(SettingsLoad, BooleansAreReadTolerantly) {
  struct Case {
    const char* text;
    bool want;
  };
  for (const Case& c :
       {Case{"true", true}, Case{"True", true}, Case{"1", true}, Case{"false", false},
        Case{"0", false}, Case{"TRUE", false}, Case{"yes", false}, Case{"\"\"", false}}) {
    HandWritten store(std::string("[default]\nforeign_docs=") + c.text + "\nmatting=" + c.text +
                      "\n");
    const auto d = sd::load(*store.settings);
    EXPECT_EQ(d["foreign_docs"].toBool(), c.want) << c.text;
    EXPECT_EQ(d["matting"].toBool(), c.want) << c.text;
  }
  EXPECT_TRUE(sd::truthy(QVariant(1)));
  EXPECT_TRUE(sd::truthy(QVariant(true)));
  EXPECT_FALSE(sd::truthy(QVariant(2)));
  EXPECT_FALSE(sd::truthy(QVariant()));
}

TEST(SettingsLoad, HandWrittenStoreConvertsWholeNumbersAndKeepsDecimalsAsStored) {
  HandWritten store(
      "[default]\ncols=12\nface= 45 \nborder=0.3\ntheme=Dark\nsave_dir=/srv/photos\n"
      "[print]\ndpi=600\nscale=99.5\nfit=true\n");
  const auto d = sd::load(*store.settings);
  EXPECT_EQ(d["cols"], QVariant(12));
  EXPECT_EQ(d["face"], QVariant(45));
  EXPECT_EQ(d["print/dpi"], QVariant(600));
  EXPECT_EQ(d["print/fit"], QVariant(true));
  EXPECT_EQ(d["border"].toString(), "0.3");  // as the store gives it
  EXPECT_EQ(d["print/scale"].toString(), "99.5");
  EXPECT_EQ(d["theme"], QVariant("Dark"));
  EXPECT_EQ(d["save_dir"], QVariant("/srv/photos"));
  QDoubleSpinBox box;
  box.setDecimals(1);
  sd::set_value(&box, d["border"]);
  EXPECT_DOUBLE_EQ(box.value(), 0.3);
}

TEST(SettingsLoad, AValueThatIsNoWholeNumberGivesTheShippedDefault) {
  HandWritten store("[default]\ncols=three\nface=40.5x\n[print]\ndpi=\n");
  testsupport::ScopedLogCapture logs("ui.settings_dialog");
  const auto d = sd::load(*store.settings);
  EXPECT_EQ(d["cols"], QVariant(3));
  EXPECT_EQ(d["face"], QVariant(40));
  EXPECT_EQ(d["print/dpi"], QVariant(0));
  EXPECT_EQ(logs->count("ui.settings_dialog", "not a whole number"), 3);
  EXPECT_EQ(store.settings->value("default/cols").toString(), "three");  // nothing written
}

TEST(SettingsCurve, FormerToneKeysAreReadUntilACurveIsStored) {
  struct Case {
    const char* ini;
    const char* want;
  };
  const std::vector<Case> cases{
      {"", "0,0;255,255"},
      {"[default]\ncurve_shadows=0\ncurve_midtones=0\ncurve_highlights=0\n", "0,0;255,255"},
      {"[default]\ncurve_shadows=20\ncurve_midtones=0\ncurve_highlights=-10\n",
       "0,0;64,84;128,128;192,182;255,255"},
      {"[default]\ncurve_midtones=100\n", "0,0;64,64;128,192;192,192;255,255"},
      {"[default]\ncurve_highlights=64\n", "0,0;64,64;128,128;192,255;255,255"},
      {"[default]\ncurve_shadows=abc\ncurve_midtones=10\n", "0,0;64,64;128,138;192,192;255,255"},
      {"[default]\ncurve=\ncurve_shadows=20\n", ""},
      {"[default]\ncurve=\"0,0;100,120;255,255\"\ncurve_shadows=20\n", "0,0;100,120;255,255"},
  };
  for (const Case& c : cases) {
    HandWritten store(c.ini);
    const QStringList before = store.settings->allKeys();
    EXPECT_EQ(sd::load(*store.settings)["curve"].toString(), c.want) << c.ini;
    EXPECT_EQ(store.settings->allKeys(), before);
  }
}

TEST(SettingsValues, EveryControlKindRoundTrips) {
  QLineEdit edit;
  sd::set_value(&edit, QVariant());
  EXPECT_EQ(edit.text(), "");
  sd::set_value(&edit, 5);
  EXPECT_EQ(edit.text(), "5");
  edit.setText("  name  ");
  EXPECT_EQ(sd::value(&edit), QVariant("name"));

  QListWidget list;
  EXPECT_FALSE(sd::value(&list).isValid());
  for (const char* id : {"a", "b"}) {
    auto* item = new QListWidgetItem(QString("row ") + id, &list);
    item->setData(Qt::UserRole, QString(id));
  }
  sd::set_value(&list, "b");
  EXPECT_EQ(sd::value(&list), QVariant("b"));
  sd::set_value(&list, "zzz");
  EXPECT_EQ(sd::value(&list), QVariant("b"));

  QCheckBox check;
  sd::set_value(&check, "1");
  EXPECT_TRUE(check.isChecked());
  sd::set_value(&check, "False");
  EXPECT_FALSE(check.isChecked());
  EXPECT_EQ(sd::value(&check), QVariant(false));

  QSpinBox spin;
  spin.setRange(0, 100);
  sd::set_value(&spin, "7");
  EXPECT_EQ(sd::value(&spin), QVariant(7));
  sd::set_value(&spin, "seven");  // left as it was
  EXPECT_EQ(spin.value(), 7);

  QDoubleSpinBox dspin;
  dspin.setRange(-20, 20);
  sd::set_value(&dspin, "-2.5");
  EXPECT_EQ(sd::value(&dspin), QVariant(-2.5));
  sd::set_value(&dspin, "left");
  EXPECT_DOUBLE_EQ(dspin.value(), -2.5);

  QWidget plain;
  EXPECT_FALSE(sd::value(&plain).isValid());
}

TEST(SettingsValues, TheToneCurveRowTakesCurveTextOrPointsQuietly) {
  auto made = make("curve");
  auto* canvas = qobject_cast<ui::curve_edit::CurveCanvas*>(made.get());
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(sd::value(canvas), QVariant("0,0;255,255"));
  QSignalSpy changed(canvas, &ui::curve_edit::CurveCanvas::changed);
  struct Case {
    QVariant stored;
    QString shown;
  };
  const std::vector<Case> cases = {
      {QString("0,0;64,84;255,255"), "0,0;64,84;255,255"},
      {QString(""), "0,0;255,255"},       // an empty stored curve is the flat one
      {QString("bent?"), "0,0;255,255"},  // unreadable text too
      {QString("0,0;100,120;192,182;255,255"), "0,0;100,120;192,182;255,255"},
      // A list of points is cleaned: sorted, whole levels, ends pinned.
      {QVariantList{QVariantList{192, 182.4}, QVariantList{64, 84}}, "0,0;64,84;192,182;255,255"},
  };
  for (const Case& c : cases) {
    sd::set_value(canvas, c.stored);
    EXPECT_EQ(sd::value(canvas), QVariant(c.shown)) << c.stored.toString().toStdString();
  }
  EXPECT_EQ(changed.count(), 0);
  // Read back through the store as load() gives it.
  HandWritten store("[default]\ncurve=\"0,0;32,48;255,255\"\n");
  sd::set_value(canvas, sd::load(*store.settings)["curve"]);
  EXPECT_EQ(sd::value(canvas), QVariant("0,0;32,48;255,255"));
}

TEST(SettingsValues, DropDownsGiveTheirValueNotTheirWords) {
  auto fit = make("print/fit");
  sd::set_value(fit.get(), true);
  EXPECT_EQ(static_cast<QComboBox*>(fit.get())->currentText(), "Shrink to fit the printer's page");
  EXPECT_EQ(sd::value(fit.get()), QVariant(true));
  sd::set_value(fit.get(), false);
  EXPECT_EQ(static_cast<QComboBox*>(fit.get())->currentText(),
            "True size — never scale (recommended)");
  auto dpi = make("print/dpi");
  EXPECT_EQ(static_cast<QComboBox*>(dpi.get())->currentText(), "Automatic — match the printer");
  sd::set_value(dpi.get(), 600);
  EXPECT_EQ(sd::value(dpi.get()), QVariant(600));
  auto guides = make("print/guides");
  sd::set_value(guides.get(), "ticks");
  EXPECT_EQ(static_cast<QComboBox*>(guides.get())->currentText(), "Corner ticks in the margins");
  auto beauty = make("beauty");
  sd::set_value(beauty.get(), "Balanced");
  EXPECT_EQ(sd::value(beauty.get()), QVariant("Balanced"));
  auto size = make("photo_size");
  sd::set_value(size.get(), "Passport 99x99");  // a name no longer offered
  EXPECT_EQ(sd::value(size.get()), QVariant("Passport 30x40"));
  auto doc = make("document");
  auto* docs = static_cast<QComboBox*>(doc.get());
  EXPECT_EQ(docs->count(), 10);
  sd::set_value(doc.get(), "none");
  EXPECT_EQ(docs->currentIndex(), 9);
  EXPECT_EQ(docs->currentText(), "By size — no document rule");
  sd::set_value(doc.get(), "us_visa");
  EXPECT_EQ(docs->currentText(), "US passport / visa 51×51");
}

TEST(SettingsValues, NumberBoxesShowTheirUnitsAndLimits) {
  auto kb = make("save_min_kb");
  auto* k = static_cast<QSpinBox*>(kb.get());
  EXPECT_EQ(k->text(), "No limit");
  k->stepUp();
  EXPECT_EQ(k->text(), "1 KB");
  k->setValue(0);
  EXPECT_EQ(sd::value(kb.get()), QVariant(0));
  auto scale = make("print/scale");
  auto* s = static_cast<QDoubleSpinBox*>(scale.get());
  sd::set_value(scale.get(), 100.0);
  EXPECT_EQ(s->text(), "100.00 %");
  EXPECT_DOUBLE_EQ(s->singleStep(), 0.05);
  auto lift = make("print/lift");
  sd::set_value(lift.get(), 45);
  EXPECT_EQ(sd::value(lift.get()), QVariant(30));
  auto cols = make("cols");
  EXPECT_EQ(static_cast<QSpinBox*>(cols.get())->maximum(), 12);
  auto folder = make("save_dir");
  EXPECT_EQ(static_cast<QLineEdit*>(folder.get())->placeholderText(), "Ask every time");
  EXPECT_EQ(folder->actions().size(), 1);
  EXPECT_EQ(folder->actions()[0]->toolTip(), "Choose a folder");
  EXPECT_EQ(folder->maximumWidth(), 260);
}

TEST(SettingsValues, PythonTextForms) {
  EXPECT_EQ(sd::detail::py_str(true), "True");
  EXPECT_EQ(sd::detail::py_str(0.3), "0.3");
  EXPECT_EQ(sd::detail::py_str(100.0), "100.0");
  EXPECT_EQ(sd::detail::py_str(5), "5");
  EXPECT_EQ(sd::detail::py_str(QVariant()), "");
}
