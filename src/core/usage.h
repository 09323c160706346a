// Usage counts: for every local day, how many times each of a fixed list of things happened, in
// "usage.json" in the application-data folder. Only the names of EVENTS and click names ("ui_" and
// up to 40 lower-case letters or underscores) are ever stored: no photo, file name or typed text.
// Counting never gets in the operator's way: a failure is logged and swallowed.
//
//   core::usage::add("photo_open");
//   core::usage::sheet_detail(size, paper, colour, sheets * copies);
//
// The daily exchange with the maker's server carries report() and device(), and calls sent() once
// the server has taken the days.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace core::usage {

using Path = std::optional<std::filesystem::path>;
using Date = std::optional<std::chrono::year_month_day>;
// Counter name to count, for one day.
using Day = std::map<std::string, std::int64_t>;
// Day text ("2026-10-01") to that day's counts.
using Counts = std::map<std::string, Day>;

// Days of counts kept: today and the 44 days before it.
inline constexpr int KEEP_DAYS = 45;
// Distinct click names one day may hold.
inline constexpr std::size_t MAX_CLICK_NAMES = 80;
// The highest count stored for one name on one day.
inline constexpr std::int64_t MAX_COUNT = 1000000;
inline constexpr std::string_view USAGE_FILE = "usage.json";

// The 75 names that may be counted.
extern const std::set<std::string, std::less<>> EVENTS;
// Beauty profile name to its counter ("beauty_other" is the caller's fallback).
extern const std::map<std::string, std::string, std::less<>> BEAUTY;

// Whether `name` matches "ui_[a-z_]{1,40}" in full.
bool is_click(std::string_view name);
// Whether `name` may be stored: one of EVENTS or a click name.
bool allowed(std::string_view name);

// "usage.json" in the application-data folder (core::appdata::app_dir), beside the other state
// files. Creates nothing.
std::filesystem::path default_path();

// The counts in the file at `path`; empty for a missing or invalid file. Never throws.
Counts _load(const std::filesystem::path& path);
// Writes `data` over `path` in one step through "<name>.<pid>.tmp", waiting 0.05, 0.2 and 0.5 s
// on a refused move. Throws core::errors::OSError.
void _save(const std::filesystem::path& path, const Counts& data);

// Counts `n` (its whole part) of `event` for `today` (local date by default). Never throws.
void add(std::string_view event, double n = 1, const Path& path = std::nullopt,
         const Date& today = std::nullopt);

// Counts the photo size, paper and background colour buckets of a printed or exported sheet.
void sheet_detail(std::string_view size, std::string_view paper, std::string_view colour,
                  double n = 1, const Path& path = std::nullopt);

// The click name of a control's label ("Turn left" -> "ui_turn_left"), or the empty text.
std::string click_event(std::string_view label);

// Counts "err_" + the failure's kind.
void add_error(std::exception_ptr error, const Path& path = std::nullopt,
               const Date& today = std::nullopt);
void add_error(const std::exception& error, const Path& path = std::nullopt,
               const Date& today = std::nullopt);

// At start: claims the run mark (in the folder of `path`) and, when the last run ended without
// closing, warns and counts "app_crash". Returns that answer.
bool started(const Path& path = std::nullopt);
// At the clean end: releases the run mark.
void stopped(const Path& path = std::nullopt);

// Every day the file holds.
Counts report(const Path& path = std::nullopt);
// The server has the days of `reported`: drops them, except today's. Never throws.
void sent(const Counts& reported, const Path& path = std::nullopt,
          const Date& today = std::nullopt);

// The PC summary: "windows", "arch", "cpu", "cores", "ram_mb", "disk_free_gb", "mac".
nlohmann::ordered_json device();
// SHA-256 of "tolqubenar-nic:" and a network card's address (12 hex digits); empty when no real
// card is found.
std::string mac_id();

// The counts as the file holds them (sorted, one line).
std::string to_text(const Counts& data);
// The report map as JSON (days and names sorted).
nlohmann::ordered_json to_json(const Counts& data);

namespace detail {
// The day text of a date ("2026-11-15").
std::string day_text(const std::chrono::year_month_day& date);
// Today's local date.
std::chrono::year_month_day local_today();
// Free bytes to whole GiB, halves to even.
std::int64_t gib(std::uint64_t bytes);
// Replaces the move of _save (returns 0 or an errno) and the sleeps between attempts.
void set_mover(std::function<int(const std::filesystem::path&, const std::filesystem::path&)> move);
void set_sleeper(std::function<void(double)> sleep);
}  // namespace detail

}  // namespace core::usage
