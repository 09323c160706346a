// The splash card of the start-up.

#include "ui/splash.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace ui::splash {

Splash::Splash(const QString& icon_path, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("splash");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(34, 28, 34, 26);
  lay->setSpacing(12);
  if (!icon_path.isEmpty()) {
    auto* mark = new QLabel;
    mark->setPixmap(QIcon(icon_path).pixmap(96, 96));
    mark->setAlignment(Qt::AlignCenter);
    lay->addWidget(mark);
  }
  auto* name = new QLabel("Quorvel");
  name->setAlignment(Qt::AlignCenter);
  QFont f = name->font();
  f.setPointSizeF(f.pointSizeF() + 4);
  f.setBold(true);
  name->setFont(f);
  lay->addWidget(name);
  auto* line = new QLabel(QString::fromUtf8("Starting…"));
  line->setAlignment(Qt::AlignCenter);
  lay->addWidget(line);
  centre();
}

void Splash::centre() {
  adjustSize();
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void Splash::spin() {
  show();
  QEventLoop loop;
  QTimer::singleShot(0, &loop, &QEventLoop::quit);
  loop.exec();
}

void Splash::finish() { close(); }

}  // namespace ui::splash
