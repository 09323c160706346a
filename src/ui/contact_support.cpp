#include "ui/contact_support.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui::contact_support {

namespace {

// The host's parent when it offers the slot named by `signature` ("name()"), else null.
QObject* offering(QWidget* host, const char* signature) {
  QObject* owner = host ? host->parent() : nullptr;
  if (!owner) return nullptr;
  const QByteArray normal = QMetaObject::normalizedSignature(signature);
  const QMetaObject* meta = owner->metaObject();
  const int index = meta->indexOfMethod(normal.constData());
  if (index < 0 || meta->method(index).methodType() != QMetaMethod::Slot) return nullptr;
  return owner;
}

}  // namespace

QDialog* build(QWidget* host) {
  auto* box = new QDialog(host);
  box->setWindowTitle("Contact support");
  auto* col = new QVBoxLayout(box);
  col->addWidget(new QLabel(
      "Write to us with Send feedback — it reaches us with your\n"
      "shop's details. For a problem, make a Help file and send it too."));

  auto* row = new QHBoxLayout();
  if (QObject* owner = offering(host, "show_feedback()")) {
    auto* feedback = new QPushButton("Send feedback");
    feedback->setToolTip("Write to the Quorvel team from here");
    QPointer<QObject> target(owner);
    QObject::connect(feedback, &QPushButton::clicked, box, [box, target] {
      box->accept();
      if (target) QMetaObject::invokeMethod(target, "show_feedback", Qt::DirectConnection);
    });
    row->addWidget(feedback);
  }
  if (QObject* owner = offering(host, "support_file()")) {
    auto* file = new QPushButton("Help file…");
    file->setToolTip("Put a file on the Desktop to send to support");
    QPointer<QObject> target(owner);
    QObject::connect(file, &QPushButton::clicked, box, [target] {
      if (target) QMetaObject::invokeMethod(target, "support_file", Qt::DirectConnection);
    });
    row->addWidget(file);
  }
  col->addLayout(row);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
  col->addWidget(buttons);
  return box;
}

void contact_support(QWidget* host) {
  std::unique_ptr<QDialog> box(build(host));
  box->exec();
}

}  // namespace ui::contact_support
