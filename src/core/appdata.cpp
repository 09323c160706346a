#include "core/appdata.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace core::appdata {

namespace {

[[noreturn]] void raise(const std::error_code& ec, const fs::path& a, const fs::path* b = nullptr) {
  errors::OSError::raise(ec.value(), a.string(),
                         b ? std::optional<std::string>(b->string()) : std::nullopt);
}

}  // namespace

namespace detail {

fs::path named(std::string_view name) {
  if (auto base = platform::paths::local_appdata()) return *base / std::string(name);
  std::string folder = ".";
  for (unsigned char c : name) {
    if (c == ' ') continue;
    folder += static_cast<char>(std::tolower(c));
  }
  return platform::paths::home_dir() / folder;
}

bool has_anything(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  return it != fs::directory_iterator();
}

bool carry(const fs::path& old_folder, const fs::path& new_folder, const Mover& move) {
  bool moved = false;
  // A snapshot of the listing: the moves below change the folder being listed.
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(old_folder, ec);
  if (ec) raise(ec, old_folder);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) raise(ec, old_folder);
    entries.push_back(it->path());
  }
  if (ec) raise(ec, old_folder);

  for (const auto& entry : entries) {
    fs::path target = new_folder / entry.filename();
    std::error_code e1, e2;
    // Links are taken as they stand, never walked through.
    bool entry_is_dir = fs::is_directory(fs::symlink_status(entry, e1));
    auto target_status = fs::symlink_status(target, e2);
    if (entry_is_dir && fs::is_directory(target_status)) {
      // Walk in rather than skip: a first run under the new name may already have made an empty
      // "models" folder while the old folder holds the downloaded models.
      if (carry(entry, target, move)) moved = true;
      std::error_code ignore;
      fs::remove(entry, ignore);  // only succeeds when now empty
      continue;
    }
    if (fs::exists(target_status)) continue;  // the copy in use is never written over
    std::error_code mk;
    fs::create_directories(new_folder, mk);
    if (mk) raise(mk, new_folder);
    move(entry, target);
    moved = true;
  }
  return moved;
}

}  // namespace detail

fs::path old_dir() { return detail::named(OLD_NAME); }

fs::path shipped_models_dir() { return platform::paths::program_dir() / "core" / "models"; }

fs::path app_dir() {
  fs::path current = detail::named(APP_NAME);
  if (detail::has_anything(current)) return current;
  fs::path old = old_dir();
  if (detail::has_anything(old)) return old;
  return current;
}

void standard_move(const fs::path& source, const fs::path& target) {
  int err = platform::files::rename_replace(source, target);
  if (err == 0) return;
  if (err != EXDEV) errors::OSError::raise(err, source.string(), target.string());
  // Another volume: copy the whole item, then remove the source.
  std::error_code ec;
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) raise(ec, source, &target);
  fs::remove_all(source, ec);
  if (ec) raise(ec, source);
}

bool migrate(const Mover& move) {
  fs::path current = detail::named(APP_NAME);
  fs::path old = old_dir();
  if (!fs::exists(old) || platform::paths::same_path_text(current, old)) return false;
  const Mover& mover = move ? move : Mover(standard_move);
  bool moved = false;
  try {
    moved = detail::carry(old, current, mover);
  } catch (const std::exception& e) {
    log::plain_logger("core.appdata")
        .warning("could not bring %s across to %s: %s", old.string(), current.string(),
                 errors::text(e));
    return false;
  }
  std::error_code ignore;
  fs::remove(old, ignore);
  return moved;
}

}  // namespace core::appdata
