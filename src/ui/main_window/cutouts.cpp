// Background removal runs and model management: the stored model choice, needed from construction
// on. The runs are in cutout_runs.cpp, the models panel, downloads and files in models.cpp.
#include <QSettings>

#include "core/background.h"
#include "ui/main_window.h"

namespace ui::main_window {

QString Main::_stored_model() {
  const std::string id = settings->value("default/model", QString()).toString().toStdString();
  bool offered = id == core::background::CUSTOM;
  for (const std::string& shown : core::background::shown_models())
    if (id == shown) offered = true;
  if (offered && core::background::model_downloaded(id)) return QString::fromStdString(id);
  return QString::fromStdString(core::background::default_model());
}

}  // namespace ui::main_window
