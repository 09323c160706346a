// Showing the operator a made file in the desktop's file manager, picked out in its folder: the
// tool windows' "Open the folder" and the photo strip's "show in folder" share it.
#pragma once

#include <QDBusMessage>
#include <filesystem>

namespace ui::desktop {

// Opens the file manager on the folder of `file` with the file picked out, through the file
// manager's session-bus service (org.freedesktop.FileManager1, ShowItems); when there is no
// session bus, or the call fails or goes unanswered, opens the folder itself through the desktop
// services (QDesktopServices). Returns at once; neither the call nor the file manager is waited
// for on the interface thread. Call it on the interface thread.
void show_in_folder(const std::filesystem::path& file);

// Opens `folder` in the file manager through the desktop services as a local-file URL. False when
// the desktop services could not hand it to any program.
bool open_folder(const std::filesystem::path& folder);

namespace detail {
// The ShowItems call for `file`: its absolute path as a file URL, and an empty start-up id.
QDBusMessage show_items_call(const std::filesystem::path& file);
}  // namespace detail

}  // namespace ui::desktop
