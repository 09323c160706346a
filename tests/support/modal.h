// Answering the modal dialogs that a widget under test opens itself (a name to type, a question
// to answer, a window to apply), from the event loop that the dialog's exec runs.
#pragma once

#include <QWidget>
#include <functional>

namespace testsupport {

// Once a modal widget that `wanted` accepts is active (within 10 s), runs `answer` on it from the
// event loop. Call it before the action that opens the dialog.
void answer_modal(std::function<bool(QWidget*)> wanted, std::function<void(QWidget*)> answer);

// The same for whichever modal widget comes first.
void answer_modal(std::function<void(QWidget*)> answer);

// The same for the first modal widget of class T (a QInputDialog, a QMessageBox...).
template <class T>
void answer_modal_of(std::function<void(T*)> answer) {
  answer_modal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
               [answer = std::move(answer)](QWidget* w) { answer(qobject_cast<T*>(w)); });
}

}  // namespace testsupport
