// The "Contact support" box: how to reach the maker's support from inside the program, with the
// two ways to do it, writing feedback and making a help file. Both commands belong to the main
// window, the host window's parent; the box looks them up there by name, as slots
// "show_feedback()" and "support_file()", and leaves out the button of one that is missing.
#pragma once

#include <memory>

class QDialog;
class QWidget;

namespace ui::contact_support {

// Builds the box over `host` (its parent), not yet shown.
QDialog* build(QWidget* host);

// Builds the box, runs it modally and returns when it has closed (after a Feedback window opened
// from it has closed too).
void contact_support(QWidget* host);

}  // namespace ui::contact_support
