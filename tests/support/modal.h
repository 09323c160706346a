// Answering the modal dialogs that a widget under test opens itself (a name to type, a question
// to answer, a window to apply), from the event loop that the dialog's exec runs.
#pragma once

#include <functional>

class QWidget;

namespace testsupport {

// Once a modal widget is active (within 10 s), runs `answer` on it from the event loop. Call it
// before the action that opens the dialog.
void answer_modal(std::function<void(QWidget*)> answer);

}  // namespace testsupport
