// The feedback queue: what the operator writes in the feedback window is kept in
// "feedback.json" in the application-data folder first, then posted to the maker's server, oldest
// first and strictly in order. A message that cannot go now waits for a later send.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace core::feedback {

using Json = nlohmann::ordered_json;
using Path = std::optional<std::filesystem::path>;
// Delivers a body to a route and gives the server's decoded reply; throws on any failure.
using Post = std::function<Json(const std::string& route, const Json& body)>;

// The topics the feedback window offers; the empty text stands for no topic.
inline constexpr std::array<std::string_view, 5> TOPICS{
    {"", "Background removal with API (premium)", "New feature", "Problem", "Other"}};
// The longest message text kept, in characters.
inline constexpr std::size_t MAX_CHARS = 2000;
inline constexpr std::string_view QUEUE_FILE = "feedback.json";

// "[topic] text" for a topic that is not blank once trimmed; else `text` unchanged.
std::string with_topic(std::string_view topic, std::string_view text);

// "feedback.json" in the application-data folder.
std::filesystem::path queue_path();

// Queues one message (trimmed, cut to MAX_CHARS) and returns it. Throws core::errors::OSError
// when the queue cannot be written.
Json add(std::string_view text, const Path& path = std::nullopt);

// The queued messages, oldest first; empty for a missing or broken file.
Json pending(const Path& path = std::nullopt);

// Posts the queued messages in order, stopping at the first that does not go. True when nothing
// is left. Without `post` nothing is sent unless a server record is held.
bool flush(const Post& post = {}, const Path& path = std::nullopt);

// Queues `text` and sends what waits: "sent", "waiting" or "failed" (not kept). Slow: run it off
// the interface thread.
std::string send(std::string_view text, const Post& post = {}, const Path& path = std::nullopt);

Json _load(const std::filesystem::path& path);
void _save(const std::filesystem::path& path, const Json& items);

}  // namespace core::feedback
