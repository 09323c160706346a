#pragma once

// The crash-recovery list: which photos were open and how many copies each, kept in session.json
// in the application-data folder so that a run that dies does not lose the operator's batch. Only
// paths and counts are kept; the photos stay where they are.
//
// The file is one line of JSON as the program has always written it: ", " and ": " separators,
// everything outside ASCII as lower-case \u escapes. A path byte that is not UTF-8 travels as the
// lone surrogate \udcXX and comes back as that byte on reading.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core::recovery {

// One open photo: its path as the window holds it (UTF-8 text, or raw bytes) and its copies.
using Entry = std::pair<std::string, long long>;

// The file's name inside the application-data folder.
inline constexpr const char* FILE_NAME = "session.json";

// session.json in the application-data folder in use now; creates nothing.
std::filesystem::path default_path();

// The list's text: a one-line JSON array of {"path": ..., "copies": ...} objects, "[]" when empty.
std::string dumps(const std::vector<Entry>& photos);

// Writes the list whole beside the target (session.tmp) and moves it over the target, creating the
// folder. A file-system failure is logged ("could not keep the list of open photos") and nothing
// more: the target keeps its previous complete contents.
void save(const std::vector<Entry>& photos,
          const std::optional<std::filesystem::path>& path = std::nullopt);

// The list as written, keeping only elements with a path and a whole-number "copies" whose path
// names an existing regular file now; copies below 1 count as 1. Anything unreadable gives an
// empty list. Never fails.
std::vector<Entry> load(const std::optional<std::filesystem::path>& path = std::nullopt);

// The list read from text alone, before the check that the files exist.
std::vector<Entry> parse(const std::string& text);

// Removes the file; a missing file is no failure, any other is logged ("could not remove the list
// of open photos").
void clear(const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace core::recovery
