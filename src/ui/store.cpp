// The settings store: one place that names the store, and the carry-over from the former name.

#include "ui/store.h"

#include <QStringList>
#include <QVariant>
#include <functional>

#include "core/log.h"

namespace ui::store {

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.store");
  return logger;
}

// Set by the first carry-over of the process, whatever its outcome; the start-up makes the first
// call on the interface thread before any other thread exists.
bool moved = false;

std::function<void(QSettings&, const QString&, const QVariant&)>& copy_key() {
  static std::function<void(QSettings&, const QString&, const QVariant&)> copy;
  return copy;
}

}  // namespace

std::unique_ptr<QSettings> settings() {
  detail::carry_over();
  return std::make_unique<QSettings>(QString::fromUtf8(ORG), QString::fromUtf8(APP));
}

namespace detail {

bool carry_over() {
  if (moved) return false;
  moved = true;
  try {
    QSettings to(QString::fromUtf8(ORG), QString::fromUtf8(APP));
    if (!to.allKeys().isEmpty()) return false;
    const QSettings from(QString::fromUtf8(OLD_ORG), QString::fromUtf8(OLD_APP));
    const QStringList keys = from.allKeys();
    if (keys.isEmpty()) return false;
    for (const QString& key : keys) {
      if (copy_key()) {
        copy_key()(to, key, from.value(key));
      } else {
        to.setValue(key, from.value(key));
      }
    }
    to.sync();
    // QSettings reports a failed write only through its status.
    if (to.status() != QSettings::NoError) {
      log().error("could not carry the old settings over: the store could not be written");
      return false;
    }
    return true;
  } catch (...) {
    log().exception("could not carry the old settings over");
    return false;
  }
}

void reset_for_tests() { moved = false; }

void set_copy_key(std::function<void(QSettings&, const QString&, const QVariant&)> copy) {
  copy_key() = std::move(copy);
}

}  // namespace detail

}  // namespace ui::store
