// Answering modal dialogs from the event loop; see modal.h.

#include "support/modal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace testsupport {

void answer_modal(std::function<void(QWidget*)> answer) {
  answer_modal([](QWidget*) { return true; }, std::move(answer));
}

void answer_modal(std::function<bool(QWidget*)> wanted, std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout,
                   [timer, clock, wanted = std::move(wanted), answer = std::move(answer)] {
                     QWidget* modal = QApplication::activeModalWidget();
                     if (modal == nullptr || !modal->isVisible() || !wanted(modal)) {
                       if (clock->elapsed() > 10000) {
                         // Nobody asked what the test expected: close what is open rather than hang
                         // the run.
                         timer->stop();
                         timer->deleteLater();
                         ADD_FAILURE() << "the expected modal dialog did not open";
                         if (modal != nullptr) modal->close();
                       }
                       return;
                     }
                     timer->stop();
                     timer->deleteLater();
                     answer(modal);
                   });
  timer->start();
}

}  // namespace testsupport
