// Helpers for widget tests: waiting on the event loop for a condition, saving a window's picture
// for people to judge, and the offscreen platform's screen set-up.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace testsupport {

// Spins the event loop until `done` holds or `timeout` passes; true when it held. No fixed sleeps.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Saves widget->grab() as build/screens/<name>.png (the folder QUORVEL_SCREENS names, else
// "screens" beside the test executable's folder). Returns the path written, empty on failure.
std::string save_screen(QWidget* widget, const std::string& name);

// The value for QT_QPA_PLATFORM that makes the offscreen platform report screens of these sizes
// (width, height pairs laid side by side). Writes the platform's JSON file into the temp folder.
// `dpr` is the screens' device pixel ratio.
std::string offscreen_platform(int width, int height, double dpr = 1.0);
std::string offscreen_platform(const std::vector<std::pair<int, int>>& screens, double dpr = 1.0);

}  // namespace testsupport
