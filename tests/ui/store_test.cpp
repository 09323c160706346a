// The settings store: every object opens the one store, and the store kept under the former name
// is carried over once, into an empty store only, never changed itself.

#include "ui/store.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/log_capture.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
namespace store = ui::store;

namespace {

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The former program's store as it left it on a shop PC: groups, a key without a group, a number
// and a list written as text, a window geometry as bytes.
const char* const FORMER_STORE =
    "[General]\n"
    "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0)\n"
    "\n"
    "[default]\n"
    "theme=dark\n"
    "paper=A4\n"
    "\n"
    "[dir]\n"
    "save=/home/shop/Pictures/Passports\n"
    "\n"
    "[print]\n"
    "copies_a4=8\n"
    "colours=#ffffff, #005abf\n";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    empty(store::ORG, store::APP);
    empty(store::OLD_ORG, store::OLD_APP);
    store::detail::reset_for_tests();
    store::detail::set_copy_key({});
  }
  void TearDown() override {
    store::detail::set_copy_key({});
    empty(store::ORG, store::APP);
    empty(store::OLD_ORG, store::OLD_APP);
  }
  static void empty(const char* org, const char* app) {
    QSettings s(org, app);
    s.clear();
    s.sync();
  }
  // Writes the former store's file by hand, where the former program kept it.
  static fs::path write_former_store() {
    const fs::path file = QSettings(store::OLD_ORG, store::OLD_APP).fileName().toStdString();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << FORMER_STORE;
    return file;
  }
  static QStringList new_keys() { return QSettings(store::ORG, store::APP).allKeys(); }
};

}  // namespace

TEST_F(StoreTest, CarriesEveryKeyOfTheFormerStoreIntoAnEmptyOne) {
  const fs::path former = write_former_store();
  const std::string before = read_bytes(former);
  EXPECT_TRUE(store::detail::carry_over());

  const QSettings old(store::OLD_ORG, store::OLD_APP);
  const QSettings now(store::ORG, store::APP);
  ASSERT_EQ(old.allKeys().size(), 6);
  EXPECT_EQ(now.allKeys(), old.allKeys());
  for (const QString& key : old.allKeys()) {
    EXPECT_EQ(now.value(key), old.value(key)) << key.toStdString();
  }
  EXPECT_EQ(now.value("default/theme").toString(), "dark");
  EXPECT_EQ(now.value("print/copies_a4").toInt(), 8);
  EXPECT_EQ(now.value("print/colours").toStringList(), (QStringList{"#ffffff", "#005abf"}));
  EXPECT_EQ(now.value("geometry").toByteArray().size(), 8);
  // On disk in the program's own file, and the former file untouched.
  const std::string written = read_bytes(now.fileName().toStdString());
  EXPECT_NE(written.find("theme=dark"), std::string::npos) << written;
  EXPECT_EQ(read_bytes(former), before);
}

TEST_F(StoreTest, NothingIsCopiedIntoAStoreThatHoldsAnyKey) {
  write_former_store();
  {
    QSettings now(store::ORG, store::APP);
    now.setValue("print/copies_a4", 2);
  }
  EXPECT_FALSE(store::detail::carry_over());
  EXPECT_EQ(new_keys(), QStringList{"print/copies_a4"});
  EXPECT_EQ(QSettings(store::ORG, store::APP).value("print/copies_a4").toInt(), 2);
}

TEST_F(StoreTest, BothStoresEmptyCopiesNothing) {
  EXPECT_FALSE(store::detail::carry_over());
  EXPECT_TRUE(new_keys().isEmpty());
}

TEST_F(StoreTest, OnlyTheFirstCallOfAProcessCopies) {
  write_former_store();
  auto first = store::settings();
  EXPECT_EQ(first->value("default/theme").toString(), "dark");
  first->clear();
  first->sync();
  auto second = store::settings();
  EXPECT_TRUE(second->allKeys().isEmpty());
  EXPECT_FALSE(store::detail::carry_over());
}

TEST_F(StoreTest, FailurePartWayIsLoggedOnceKeepsWhatWasWrittenAndIsNotRetried) {
  write_former_store();
  int calls = 0;
  store::detail::set_copy_key([&](QSettings& to, const QString& key, const QVariant& value) {
    if (++calls == 3) throw std::runtime_error("the registry refused the key");
    to.setValue(key, value);
  });
  testsupport::ScopedLogCapture capture("ui.store");
  std::unique_ptr<QSettings> s;
  EXPECT_NO_THROW(s = store::settings());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(capture->errors("ui.store"),
            std::vector<std::string>{"could not carry the old settings over"});
  EXPECT_EQ(s->allKeys().size(), 2);
  // Not tried again in this process.
  EXPECT_FALSE(store::detail::carry_over());
  store::settings();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(capture->errors("ui.store").size(), 1u);
  // Nor at the next start: the store is no longer empty.
  store::detail::reset_for_tests();
  store::detail::set_copy_key({});
  EXPECT_FALSE(store::detail::carry_over());
  EXPECT_EQ(new_keys().size(), 2);
}

TEST_F(StoreTest, TwoObjectsOpenTheSameStore) {
  auto a = store::settings();
  auto b = store::settings();
  EXPECT_NE(a.get(), b.get());
  a->setValue("dir/save", "/srv/shop");
  EXPECT_EQ(b->value("dir/save").toString(), "/srv/shop");
  EXPECT_EQ(a->fileName(), b->fileName());
  EXPECT_EQ(a->organizationName(), "Quorvel");
  EXPECT_EQ(a->applicationName(), "Quorvel");
  EXPECT_EQ(a->format(), QSettings::NativeFormat);
  EXPECT_EQ(a->scope(), QSettings::UserScope);
}

TEST_F(StoreTest, StoreThatCannotBeWrittenIsLoggedNotReportedAsCopied) {
  // A file where the program's settings folder should be: the write fails on every account.
  const fs::path sandbox = fs::path(QSettings(store::ORG, store::APP).fileName().toStdString())
                               .parent_path()
                               .parent_path();
  testsupport::TempDir other("quorvel_store");
  std::ofstream(other / "Quorvel") << "not a folder";
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(other.path().string()));
  write_former_store();
  testsupport::ScopedLogCapture capture("ui.store");
  const bool copied = store::detail::carry_over();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(sandbox.string()));
  EXPECT_FALSE(copied);
  const auto errors = capture->errors("ui.store");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("could not carry the old settings over")) << errors[0];
}
