// The splash card: a small frameless card with the program's icon, its name and "Starting…",
// shown while the program loads its windows and closed once the window has painted.
#pragma once

#include <QString>
#include <QWidget>

namespace ui::splash {

// Made sized and centred on the screen under the pointer (else the primary one), but hidden; it
// deletes itself when closed. An empty icon_path shows no mark.
class Splash : public QWidget {
  Q_OBJECT

 public:
  explicit Splash(const QString& icon_path = QString(), QWidget* parent = nullptr);

  // Sizes the card to its content and centres it in the available area of the screen under the
  // pointer, else of the primary screen; with no screen at all it stays where it is.
  void centre();
  // Shows the card and runs one turn of a local event loop so that it paints.
  void spin();
  // Closes the card; it is deleted once control is back in the event loop.
  void finish();
};

}  // namespace ui::splash
