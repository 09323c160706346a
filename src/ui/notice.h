// The maker's notices on screen: the first unseen one pops up once over the window, and every
// notice that is not a tip becomes one slide of the news strip in the top bar. Keeps no state of
// its own; the only thing stored is the id of the last notice that popped up.
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/server.h"

class QSettings;
class QWidget;

namespace ui::notice {

// The settings key holding the id of the last notice that popped up.
inline constexpr const char* SEEN_KEY = "notice/seen";
// The longest text, in characters (code points), a slide shows whole.
inline constexpr int STRIP_CHARS = 140;
// The target of a slide's step link; the window compares activated links with it.
inline constexpr const char* NEXT_LINK = "#next";

// One slide of the news strip: its rich text and its tooltip (the title, an empty line and the
// whole text, as the server sent it).
using Slide = std::pair<QString, QString>;

// Pops the first notice of `record` that is not a tip up in a window-modal information box over
// `parent`, unless its id is the one stored under SEEN_KEY in `settings`; stores its id first.
// Returns at once (the box deletes itself when closed); true when a box was opened. Failures of
// the toolkit or the settings store reach the caller.
bool show_notice(QWidget* parent, const std::optional<core::server::Record>& record,
                 QSettings& settings);

// The news-strip slides of `record`, one per notice that is not a tip, in the server's order;
// empty when there is nothing to show. Markup in the notice is shown as written in the rich text;
// only the tooltip carries it unescaped.
std::vector<Slide> strip_texts(const std::optional<core::server::Record>& record);

// HTML escaping with quotes: & < > " ' become character references, nothing else changes.
QString escape(const QString& text);

}  // namespace ui::notice
