#pragma once

// The folder in which the program keeps its own files for the user (downloaded models, usage
// counts, the crash-recovery list, update installers, the fallback log folder), and its move from
// the folder of the product's former name; and the folder of the models that ship with it.

#include <filesystem>
#include <functional>
#include <string_view>

namespace core::appdata {

// The product's name (the current folder's name) and the former one.
inline constexpr std::string_view APP_NAME = "Quorvel";
inline constexpr std::string_view OLD_NAME = "Vessanto";

// Moves one file or one whole folder from `source` to `target` (paths as given); throws a
// core::errors::OSError on failure.
using Mover =
    std::function<void(const std::filesystem::path& source, const std::filesystem::path& target)>;

// The folder in use: the current one when it holds anything, else the old one when that holds
// anything, else the current one (which may not exist). Creates nothing; decided at every call.
std::filesystem::path app_dir();

// The folder of the former name.
std::filesystem::path old_dir();

// The folder of the model files that ship with the program: "core/models" in the program's own
// folder (platform::paths::program_dir), wherever it was installed.
std::filesystem::path shipped_models_dir();

// Brings whatever is still in the old folder across into the current one, item by item, never
// writing over anything already there, then removes the old folder when it is empty. True when at
// least one item moved. A failure is logged as a warning and answered with false (what moved stays
// moved). `move` replaces the standard move (a rename, or copy and delete across volumes).
bool migrate(const Mover& move = {});

// The file system's standard move: a rename on one volume, otherwise a copy then removal of the
// source. Throws core::errors::OSError.
void standard_move(const std::filesystem::path& source, const std::filesystem::path& target);

namespace detail {
// The folder of a name: "<LOCALAPPDATA>/<name>" when that variable is set and not empty, else
// "<home>/.<name without spaces, lower case>".
std::filesystem::path named(std::string_view name);
// Whether a folder exists and has at least one entry (false on any failure).
bool has_anything(const std::filesystem::path& folder);
// Carries the contents of `old_folder` into `new_folder`; true when anything moved. Throws.
bool carry(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
           const Mover& move);
}  // namespace detail

}  // namespace core::appdata
