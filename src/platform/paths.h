#pragma once

// Where the operating system keeps a user's and the system's folders, and the text form of long
// paths. Windows behaviour sits behind the same functions; on Linux the folders come from the
// environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::paths {

// True when built for Windows.
#ifdef _WIN32
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif

// The line end of text files on this platform ("\r\n" on Windows, "\n" elsewhere).
inline constexpr std::string_view LINE_END = WINDOWS ? "\r\n" : "\n";

// The value of an environment variable, or none when it is unset. (An empty value is returned as
// the empty text.)
std::optional<std::string> env(const char* name);

// The folder that LOCALAPPDATA names, or none when it is unset or empty.
std::optional<std::filesystem::path> local_appdata();

// The user's home folder: HOME when set and not empty, else the account's entry in the password
// database, else "/".
std::filesystem::path home_dir();

// The system's temporary folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// The program's private folder inside temp_dir(): "quorvel-" and the account's user id, made with
// mode 0700 when missing. An existing one is used only when it is a real folder (not a link) owned
// by this account, and is brought back to 0700. Another account can then neither plant nor read
// what the program keeps there (style-sheet glyphs, the crash log). None on failure, with the
// errno in *err (ENOTDIR for a link or a non-folder, EPERM for a folder of another owner).
std::optional<std::filesystem::path> private_temp_dir(int* err = nullptr);

// The shop-wide log folder that only Windows has ("C:/Quorvel/logs"); none elsewhere, where that
// text would be a relative folder.
std::optional<std::filesystem::path> shop_logs_dir();

// The form of a path that Windows opens past its path limit: made absolute (links and ".." resolved
// where possible) and, from 250 characters on, prefixed with \\?\ (or \\?\UNC\ for a share).
// Elsewhere the path's text unchanged.
std::string long_path(const std::filesystem::path& path);

// The Windows rule of long_path applied to a path text that is already absolute: backslashes as
// separators, the prefix added from 250 characters on, an already prefixed text unchanged.
std::string windows_long_path(std::string_view absolute_text);

// Whether two path texts name the same path as the platform compares them (on Windows without
// regard to capitals, elsewhere exactly).
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace platform::paths
