#include "core/background.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "core/file_io.h"
#include "core/https.h"
#include "core/image.h"
#include "core/log.h"
#include "core/matte.h"
#include "core/numeric.h"
#include "platform/hardware.h"
#include "platform/paths.h"

namespace core::background {

namespace fs = std::filesystem;
using core::errors::NetworkError;
using core::errors::OSError;
using core::errors::ValueError;

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("core.background");
  return l;
}

// ------------------------------------------------------------------------------ catalogue data

// The one table of the catalogue. The public sources, the mirror and the stored digests and
// sizes are not known on the machines this is built on; they stay empty until the maker fills
// them in, and a model without an address cannot be downloaded.
std::vector<ModelInfo> initial_catalogue() {
  // id, label, size text, hair, download, url, family, sha256, size, peak MB, seconds
  return {
      {"birefnet-portrait-fp32", "Maximum · BiRefNet portrait · ~30 sec per photo", "928 MB", false,
       true, "", "birefnet", "", 0, 7000, 25.0},
      {"birefnet-lite-fp32", "Balanced · BiRefNet lite · ~8 sec per photo · for 8 GB PCs", "214 MB",
       false, true, "", "birefnet", "", 0, 6000, 8.0},
      {"u2net_human_seg", "Lite · fast · ~2 sec per photo · for 4 GB PCs", "168 MB", false, true,
       "", "u2net_human_seg", "", 0, 1200, 2.0},
      {"ben2-base", "Pro · best edges · ~13 sec a photo · needs 8 GB memory", "213 MB", false, true,
       "", "ben_custom", "", 0, 4700, 11.0},
      {"modnet", "Lite · fast · ~1 sec a photo · 4 GB memory is enough", "25 MB", true, true, "",
       "modnet", "", 0, 1200, 2.5},
      {"birefnet-matting-fp32", "", "", false, true, "", "birefnet", "", 0, 6000, 45.0},
  };
}

const std::vector<std::string>& shown() {
  static const std::vector<std::string> ids = {"ben2-base", "u2net_human_seg"};
  return ids;
}

// ------------------------------------------------------------------------------ module state

struct Settings {
  std::mutex mutex;
  bool started = false;
  std::vector<ModelInfo> catalogue;
  std::string mirror;
  std::string model_dir;
  std::string legacy_dir;
  std::string matting_model;
  std::string custom_path;
};

Settings& raw_settings() {
  static Settings s;
  return s;
}

std::string home() { return platform::paths::home_dir().string(); }

void start_up_locked(Settings& s) {
  s.catalogue = initial_catalogue();
  s.mirror.clear();
  s.legacy_dir = (fs::path(home()) / ".u2net").string();
  auto env = platform::paths::env("U2NET_HOME");
  s.model_dir = (env && !env->empty()) ? *env : default_model_dir();
  ::setenv("U2NET_HOME", s.model_dir.c_str(), 1);
  s.matting_model = std::string(MATTE_MODEL);
  s.custom_path.clear();
  s.started = true;
}

// The settings, started on first use. Callers lock the mutex.
Settings& settings() {
  Settings& s = raw_settings();
  static std::once_flag once;
  std::call_once(once, [&] {
    std::lock_guard lock(s.mutex);
    if (!s.started) start_up_locked(s);
  });
  return s;
}

template <class F>
auto with_settings(F&& f) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  return f(s);
}

// The session store: at most one model's session. One mutex for each single operation, never
// held across a build or a download.
struct Store {
  std::mutex mutex;
  std::map<std::string, SessionPtr, std::less<>> sessions;
};

Store& store() {
  static Store s;
  return s;
}

void clear_store() {
  std::map<std::string, SessionPtr, std::less<>> old;
  {
    std::lock_guard lock(store().mutex);
    old.swap(store().sessions);
  }
  // The sessions are released here, outside the lock (a run still holding one keeps it).
}

std::atomic<bool> gpu_off{false};
std::atomic<bool> said_no_gpu{false};

struct Seams {
  std::mutex mutex;
  std::function<std::vector<std::string>()> providers;
  std::function<void(double)> sleeper;
  std::function<std::optional<std::uint64_t>()> free_space;
  std::function<void(const fs::path&, const fs::path&)> mover;
};

Seams& seams() {
  static Seams s;
  return s;
}

void pause(double seconds) {
  std::function<void(double)> f;
  {
    std::lock_guard lock(seams().mutex);
    f = seams().sleeper;
  }
  if (f)
    f(seconds);
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ------------------------------------------------------------------------------ small helpers

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

bool is_regular_file(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string file_name(const fs::path& p) { return p.filename().string(); }

[[noreturn]] void raise_os(const std::error_code& ec, const fs::path& path) {
  OSError::raise(ec.value(), path.string());
}

std::optional<ModelInfo> info_locked(const Settings& s, std::string_view id) {
  for (const auto& m : s.catalogue)
    if (m.id == id) return m;
  return std::nullopt;
}

void refuse_unknown(std::string_view model) {
  if (!known_model(model))
    throw ValueError("There is no model called '" + std::string(model) + "'");
}

}  // namespace

// ==================================================================================== catalogue

std::vector<ModelInfo> catalogue() {
  return with_settings([](Settings& s) { return s.catalogue; });
}

std::optional<ModelInfo> model_info(std::string_view id) {
  return with_settings([&](Settings& s) { return info_locked(s, id); });
}

bool known_model(std::string_view id) { return id == CUSTOM || model_info(id).has_value(); }

std::vector<ModelText> models() {
  std::vector<ModelText> out;
  for (const auto& m : catalogue())
    if (!m.label.empty() && !m.hair) out.push_back({m.id, m.label, m.size_text});
  return out;
}

std::vector<ModelText> hair_models() {
  std::vector<ModelText> out;
  for (const auto& m : catalogue())
    if (!m.label.empty() && m.hair) out.push_back({m.id, m.label, m.size_text});
  return out;
}

std::vector<std::string> shown_models() { return shown(); }

std::vector<std::string> download_ids() {
  std::vector<std::string> out;
  for (const auto& m : catalogue())
    if (m.download) out.push_back(m.id);
  return out;
}

std::string mirror() {
  return with_settings([](Settings& s) { return s.mirror; });
}

std::optional<Checksum> checksum(std::string_view id) {
  auto m = model_info(id);
  if (!m || m->sha256.empty()) return std::nullopt;
  return Checksum{m->sha256, m->size};
}

// ============================================================================ files and settings

std::string default_model_dir() {
  auto local = platform::paths::local_appdata();
  fs::path base = local ? *local : fs::path(home());
  return (base / APP_NAME / "models").string();
}

std::string model_dir() {
  return with_settings([](Settings& s) { return s.model_dir; });
}

std::string legacy_dir() {
  return with_settings([](Settings& s) { return s.legacy_dir; });
}

std::string set_model_dir(std::optional<std::string> path) {
  std::string p = (path && !path->empty()) ? *path : default_model_dir();
  if (p == "~" || p.starts_with("~/")) p = home() + p.substr(1);
  fs::path folder = fs::absolute(fs::path(p)).lexically_normal();
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::error_code ec;
  fs::create_directories(text, ec);
  if (ec) raise_os(ec, text);
  with_settings([&](Settings& s) {
    s.model_dir = text;
    ::setenv("U2NET_HOME", text.c_str(), 1);
    return 0;
  });
  clear_store();
  return text;
}

std::string matting_model() {
  return with_settings([](Settings& s) { return s.matting_model; });
}

std::string set_matting_model(std::string_view model) {
  return with_settings([&](Settings& s) {
    auto m = info_locked(s, model);
    if (m && m->hair && !m->label.empty()) s.matting_model = std::string(model);
    return s.matting_model;
  });
}

std::string set_custom_model(std::optional<std::string> path) {
  std::string p = path.value_or("");
  with_settings([&](Settings& s) {
    s.custom_path = p;
    return 0;
  });
  drop_session(CUSTOM);
  return p;
}

std::string custom_path() {
  return with_settings([](Settings& s) { return s.custom_path; });
}

std::string model_file(std::string_view model) {
  refuse_unknown(model);
  if (model == MATTE_MODEL) return core::matte::model_path().string();
  auto [custom, dir, legacy] = with_settings(
      [](Settings& s) { return std::tuple(s.custom_path, s.model_dir, s.legacy_dir); });
  if (model == CUSTOM) return custom;
  const std::string name = std::string(model) + ".onnx";
  std::string path = (fs::path(dir) / name).string();
  if (is_regular_file(path)) return path;
  std::string old = (fs::path(legacy) / name).string();
  if (is_regular_file(old)) return old;
  return path;
}

bool model_downloaded(std::string_view model) {
  if (!known_model(model)) return false;
  if (model == MATTE_MODEL) return core::matte::available();
  return is_regular_file(model_file(model));
}

std::string download_size(std::string_view model) {
  auto m = model_info(model);
  if (!m || m->label.empty() || m->size_text.empty()) return "?";
  return m->size_text;
}

std::string model_name(std::string_view model) {
  if (model == CUSTOM) {
    std::string name = file_name(fs::path(custom_path()));
    return name.empty() ? "custom model" : name;
  }
  auto m = model_info(model);
  std::string label = m ? m->label : std::string();
  std::string first = trim(std::string_view(label).substr(0, label.find("·")));
  return first.empty() ? std::string(model) : first;
}

std::string model_label(std::string_view model) {
  auto m = model_info(model);
  std::string label = (m && !m->label.empty()) ? m->label : std::string(model);
  std::string state;
  if (model == CUSTOM) {
    state = model_downloaded(CUSTOM) ? "✓ " + file_name(fs::path(custom_path()))
                                     : "choose a .onnx file";
  } else if (model == MATTE_MODEL) {
    state = "✓ comes with the app";
  } else if (model_downloaded(model)) {
    std::error_code ec;
    auto bytes = fs::file_size(model_file(model), ec);
    long long mb = ec ? 0 : core::numeric::round_int(static_cast<double>(bytes) / 1048576.0);
    state = "✓ installed · " + std::to_string(mb) + " MB";
  } else {
    state = "⬇ download " + download_size(model);
  }
  return label + "   [" + state + "]";
}

Migration migrate_legacy_models() {
  Migration out;
  auto [legacy, dir] =
      with_settings([](Settings& s) { return std::pair(s.legacy_dir, s.model_dir); });
  fs::path from = fs::absolute(legacy).lexically_normal();
  fs::path to = fs::absolute(dir).lexically_normal();
  if (from == to) return out;
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return out;
  fs::directory_iterator it(from, ec);
  if (ec) raise_os(ec, from);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) raise_os(ec, from);
    const std::string name = file_name(it->path());
    if (!name.ends_with(".onnx")) continue;
    fs::path source = from / name;
    fs::path target = to / name;
    std::error_code e;
    if (fs::exists(fs::symlink_status(target, e))) {
      out.duplicates.push_back(name);
      continue;
    }
    fs::create_directories(to, e);
    if (!e) fs::rename(source, target, e);
    if (e) {
      // Another drive: copy, then delete the old copy.
      std::error_code c;
      fs::copy_file(source, target, c);
      if (!c) fs::remove(source, c);
      if (c) continue;
    }
    out.moved.push_back(name);
  }
  return out;
}

// ============================================================================ the download

namespace {

// The network location of an address (host, and port when written).
std::string netloc(std::string_view url) {
  auto start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  auto end = url.find_first_of("/?#", start);
  std::string_view loc = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  auto at = loc.rfind('@');
  if (at != std::string_view::npos) loc = loc.substr(at + 1);
  return std::string(loc);
}

// Failures a download retries: the system's or the network's, and checks of values.
bool retried(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const OSError&) {
    return true;
  } catch (const NetworkError&) {
    return true;
  } catch (const ValueError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Deletes a file; an I/O failure of the deletion is raised.
void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) raise_os(ec, p);
}

// The part files of dest: "<dest name>.<anything>.part" in its folder.
std::vector<fs::path> part_files(const fs::path& dest) {
  std::vector<fs::path> out;
  const std::string prefix = file_name(dest) + ".";
  std::error_code ec;
  fs::directory_iterator it(dest.parent_path(), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = file_name(it->path());
    if (name.size() > prefix.size() + 5 && name.starts_with(prefix) && name.ends_with(".part"))
      out.push_back(it->path());
  }
  return out;
}

double seconds_since_change(const fs::path& p, std::error_code& ec) {
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0.0;
  auto age = fs::file_time_type::clock::now() - t;
  return std::chrono::duration<double>(age).count();
}

// One model download of this process at a time per model: threads share the part-file name.
std::shared_ptr<std::mutex> model_lock(std::string_view model) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(guard);
  auto& m = locks[std::string(model)];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// The state of one model transfer: the part file and the progress shown.
struct Transfer {
  fs::path part;
  std::uint64_t have = 0;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::FILE* file = nullptr;
  const Progress* progress = nullptr;
  ~Transfer() {
    if (file) std::fclose(file);
  }
};

// Sends the request and streams the body into the part file, at most `limit` bytes of file in
// all. Raises the transfer's failure.
void transfer(const std::string& url, Transfer& t, std::uint64_t limit) {
  core::https::Options options;
  options.user_agent = std::string(AGENT);
  options.range_from = t.have;
  options.max_bytes = limit;
  core::https::Receiver receiver;
  receiver.begin = [&](const core::https::Answer& a) {
    // A whole answer to a range starts the part file over.
    if (!a.resumed) t.have = 0;
    t.total = a.length ? *a.length + t.have : 0;
    t.done = t.have;
    t.file = std::fopen(t.part.c_str(), a.resumed ? "ab" : "wb");
    if (!t.file) OSError::raise(errno, t.part.string());
  };
  receiver.block = [&](std::string_view block) {
    if (std::fwrite(block.data(), 1, block.size(), t.file) != block.size() ||
        std::fflush(t.file) != 0)
      OSError::raise(errno ? errno : EIO, t.part.string());
    t.done += block.size();
    if (t.progress && *t.progress) (*t.progress)(t.done, t.total);
  };
  core::https::get(url, options, receiver);
  std::fclose(t.file);
  t.file = nullptr;
}

}  // namespace

std::vector<std::string> sources(std::string_view model) {
  auto m = model_info(model);
  if (!m || !m->download) throw ValueError("There is no download for '" + std::string(model) + "'");
  std::vector<std::string> out;
  std::string base = mirror();
  if (!base.empty() && checksum(model)) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    out.push_back(base + "/" + file_name(fs::path(model_file(model))));
  }
  // A model whose public address is not known has no source there.
  if (!m->url.empty()) out.push_back(m->url);
  return out;
}

bool room_for(std::string_view model) {
  std::uint64_t wanted = 268435456;
  {
    std::string text = download_size(model);
    std::string word = text.substr(0, text.find_first_of(" \t"));
    char* end = nullptr;
    double mb = word.empty() ? 0.0 : std::strtod(word.c_str(), &end);
    if (!word.empty() && end && *end == '\0' && std::isfinite(mb) && mb >= 0)
      wanted = static_cast<std::uint64_t>(std::trunc(mb)) * 1048576ull;
  }
  std::function<std::optional<std::uint64_t>()> source;
  {
    std::lock_guard lock(seams().mutex);
    source = seams().free_space;
  }
  std::string dir = model_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return true;
  std::optional<std::uint64_t> free;
  if (source) {
    free = source();
  } else {
    auto info = fs::space(dir, ec);
    if (!ec) free = info.available;
  }
  if (!free) return true;
  return *free > 2 * wanted;
}

std::string fetch(std::string_view model, const Progress& on_progress) {
  if (!room_for(model))
    throw OSError("There is not enough space on the disk for the " + model_name(model) +
                  " model (" + download_size(model) + ")");
  // A second download of the same model waits for the first, then finds its file.
  auto lock = model_lock(model);
  std::lock_guard held(*lock);
  const fs::path dest = model_file(model);
  std::error_code ec;
  if (fs::is_regular_file(dest, ec) && size_of(dest) >= MIN_MODEL_BYTES) return dest.string();
  std::vector<std::string> list = sources(model);
  if (list.empty())
    throw NetworkError("<urlopen error no download address is known for " + std::string(model) +
                       ">");
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    try {
      return detail::try_source(list[i], model, on_progress);
    } catch (...) {
      auto e = std::current_exception();
      if (!retried(e)) throw;
      log().warning("model %s: %s refused it (%s) — trying %s", model, netloc(list[i]), what_of(e),
                    netloc(list[i + 1]));
    }
  }
  return detail::try_source(list.back(), model, on_progress);
}

namespace detail {

std::string loggable_address(std::string_view url) { return core::https::loggable_address(url); }

std::uint64_t size_ceiling(std::string_view model) {
  if (auto sum = checksum(model)) return sum->size;
  std::string text = download_size(model);
  std::string word = text.substr(0, text.find_first_of(" \t"));
  char* end = nullptr;
  double mb = word.empty() ? 0.0 : std::strtod(word.c_str(), &end);
  if (word.empty() || !end || *end != '\0' || !std::isfinite(mb) || mb <= 0 ||
      mb * SIZE_SLACK * 1048576.0 >= static_cast<double>(UNKNOWN_SIZE_CEILING))
    return UNKNOWN_SIZE_CEILING;
  return static_cast<std::uint64_t>(std::ceil(mb * SIZE_SLACK)) * 1048576ull;
}

fs::path part_file(const fs::path& dest) {
  return fs::path(dest.string() + "." + std::to_string(::getpid()) + ".part");
}

std::string try_source(const std::string& url, std::string_view model, const Progress& p) {
  for (int attempt = 0; attempt < TRIES_PER_SOURCE; ++attempt) {
    try {
      return fetch_from(url, model, p);
    } catch (...) {
      auto e = std::current_exception();
      if (!retried(e) || attempt + 1 >= TRIES_PER_SOURCE) throw;
      log().info("%s did not answer (%s) — one more go", loggable_address(url), what_of(e));
      pause(RETRY_WAIT);
    }
  }
  throw NetworkError("no attempt was made");  // not reached: TRIES_PER_SOURCE >= 1
}

std::string fetch_from(const std::string& url, std::string_view model, const Progress& p) {
  const fs::path dest = model_file(model);
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) raise_os(ec, dest.parent_path());
  if (!core::https::is_https(url)) throw ValueError("Model downloads use HTTPS addresses only");
  const fs::path part = part_file(dest);
  adopt_part(dest, part);
  sweep_parts(dest);

  // No answer may make the file larger than the model can be.
  const std::uint64_t limit = size_ceiling(model);
  Transfer t;
  t.part = part;
  t.have = fs::exists(part, ec) ? size_of(part) : 0;
  if (t.have > limit) {
    remove_file(part);
    t.have = 0;
  }
  t.progress = &p;
  try {
    transfer(url, t, limit);
  } catch (...) {
    auto e = std::current_exception();
    if (t.file) {
      std::fclose(t.file);
      t.file = nullptr;
    }
    bool useless = false;
    try {
      std::rethrow_exception(e);
    } catch (const HttpError& h) {
      useless = h.status() == 416;
    } catch (const core::https::BadAnswer&) {
      useless = true;
    } catch (const core::https::TooLarge&) {
      useless = true;
    } catch (...) {
    }
    // A refused range, an answer that does not continue the file or one larger than the model
    // makes the file useless. Anything else keeps what has arrived so far (also what an earlier
    // attempt left) for a resume; only an empty file is tidied away.
    if (useless || (fs::exists(part, ec) && size_of(part) == 0)) fs::remove(part, ec);
    std::rethrow_exception(e);
  }

  // A serialised ONNX model begins with the tag byte of its first field (ir_version).
  unsigned char first = 0;
  {
    std::ifstream f(part, std::ios::binary);
    char c = 0;
    if (f.get(c)) first = static_cast<unsigned char>(c);
  }
  if (first != 0x08 || size_of(part) < MIN_MODEL_BYTES) {
    remove_file(part);
    throw ValueError("Downloaded file is not a usable ONNX model");
  }
  if (auto want = checksum(model)) {
    if (core::file_io::sha256_file(part) != want->sha256 || size_of(part) != want->size) {
      remove_file(part);
      throw ValueError("Downloaded file is not the model we expect");
    }
  }
  put_in_place(part, dest);
  return dest.string();
}

void adopt_part(const fs::path& dest, const fs::path& part) {
  std::error_code ec;
  if (fs::exists(part, ec)) return;
  std::optional<fs::path> kept;
  std::uint64_t kept_size = 0;
  for (const auto& candidate : part_files(dest)) {
    if (candidate == part) continue;
    std::error_code e;
    double age = seconds_since_change(candidate, e);
    if (e || age < ABANDONED_AFTER) continue;
    auto size = fs::file_size(candidate, e);
    if (e) continue;
    if (!kept || size > kept_size) {
      kept = candidate;
      kept_size = size;
    }
  }
  if (!kept || kept_size < 1048576) return;
  std::error_code e;
  fs::rename(*kept, part, e);
  if (e) {
    log().info("could not take over %s (%s) — starting again", file_name(*kept), e.message());
    return;
  }
  log().info("carrying on a download of %s from %.0f MB", file_name(dest),
             static_cast<double>(kept_size) / 1048576.0);
}

void sweep_parts(const fs::path& dest, double older_than) {
  const fs::path own = part_file(dest);
  for (const auto& candidate : part_files(dest)) {
    if (candidate == own) continue;
    std::error_code e;
    double age = seconds_since_change(candidate, e);
    if (!e && age > older_than) fs::remove(candidate, e);
    if (e) log().warning("could not remove the old part file %s", file_name(candidate));
  }
}

void put_in_place(const fs::path& part, const fs::path& dest) {
  std::function<void(const fs::path&, const fs::path&)> mover;
  {
    std::lock_guard lock(seams().mutex);
    mover = seams().mover;
  }
  std::exception_ptr held;
  for (int attempt = 1; attempt <= PLACE_TRIES; ++attempt) {
    try {
      if (mover) {
        mover(part, dest);
      } else {
        std::error_code ec;
        fs::rename(part, dest, ec);
        if (ec) raise_os(ec, dest);
      }
      return;
    } catch (const OSError& e) {
      std::error_code ec;
      if (fs::is_regular_file(dest, ec) && size_of(dest) >= MIN_MODEL_BYTES) {
        log().info("%s was put in place by another copy", file_name(dest));
        return;
      }
      held = std::current_exception();
      log().warning("the model file is held, try %d of %d: %s", attempt, PLACE_TRIES, e.what());
      pause(PLACE_WAIT);
    }
  }
  std::error_code ec;
  fs::remove(part, ec);
  if (ec) log().warning("could not remove %s after it would not go into place", file_name(part));
  try {
    std::rethrow_exception(held);
  } catch (...) {
    std::throw_with_nested(OSError("The AI model downloaded but could not be put in place"));
  }
}

}  // namespace detail

// ============================================================================ sessions

namespace {

std::vector<std::string> runtime_providers() {
  std::function<std::vector<std::string>()> source;
  {
    std::lock_guard lock(seams().mutex);
    source = seams().providers;
  }
  return source ? source() : core::runner::available_providers();
}

cv::Mat resize_to(const cv::Mat& img, cv::Size size, core::image::Filter filter) {
  return core::image::resize(img, size, filter);
}

SessionPtr build_session(std::string_view model, const Progress& on_progress) {
  Ort::SessionOptions options = session_options();
  std::vector<std::string> list = providers();
  const std::string dir = model_dir();
  if (model == CUSTOM) {
    std::string path = custom_path();
    if (!is_regular_file(path)) {
      // The file's name only: a folder never reaches the log.
      std::string name = file_name(fs::path(path));
      std::string quoted;
      for (char c : name) quoted += (c == '\\') ? std::string("\\\\") : std::string(1, c);
      throw OSError(ENOENT, "No custom model file at '" + quoted + "'");
    }
    return core::runner::new_session(CUSTOM_ARCH, options, list, path, dir);
  }
  auto info = model_info(model);
  if (!info || !info->download)
    throw ValueError("There is no model called '" + std::string(model) + "'");
  if (!model_downloaded(model)) fetch(model, on_progress);
  const std::string path = model_file(model);
  if (info->family == "birefnet") return std::make_shared<LocalBiRefNet>(path, options, list);
  if (info->family == "modnet") return std::make_shared<MODNetSession>(path, options, list);
  return core::runner::new_session(info->family, options, list, path, dir);
}

SessionPtr store_get(std::string_view model) {
  std::lock_guard lock(store().mutex);
  auto it = store().sessions.find(model);
  return it == store().sessions.end() ? nullptr : it->second;
}

// Stores a model's session as the only one: two builds of different models that overlap on
// two threads still leave one resident session.
void store_put(std::string_view model, SessionPtr s) {
  std::map<std::string, SessionPtr, std::less<>> old;
  std::lock_guard lock(store().mutex);
  old.swap(store().sessions);
  store().sessions[std::string(model)] = std::move(s);
}

// The hair-edge module's own session (CPU only, loaded once per process by core::matte), seen
// as a MODNet session. The wrapper is kept while the module keeps the same inner session.
SessionPtr matte_session() {
  static std::mutex mutex;
  static std::shared_ptr<MODNetSession> wrapper;
  std::shared_ptr<Ort::Session> inner = core::matte::load();
  std::lock_guard lock(mutex);
  if (!wrapper || wrapper->inner() != inner)
    wrapper = std::make_shared<MODNetSession>(core::matte::model_path().string(), inner);
  return wrapper;
}

}  // namespace

Ort::SessionOptions session_options() {
  Ort::SessionOptions options;
  options.DisableCpuMemArena();
  options.DisableMemPattern();
  unsigned n = platform::hardware::logical_processors();
  if (n == 0) n = 2;
  options.SetIntraOpNumThreads(static_cast<int>(std::max(1u, n - 1)));
  options.SetInterOpNumThreads(1);
  return options;
}

std::vector<std::string> providers() {
  if (gpu_off.load()) return {"CPUExecutionProvider"};
  std::vector<std::string> available = runtime_providers();
  std::vector<std::string> out;
  for (const auto& g : GPU_PROVIDERS)
    if (std::find(available.begin(), available.end(), g) != available.end()) out.push_back(g);
  out.push_back("CPUExecutionProvider");
  return out;
}

bool on_gpu() { return providers().front() != "CPUExecutionProvider"; }

bool gpu_failed() { return gpu_off.load(); }

void drop_gpu(const std::string& why) {
  gpu_off.store(true);
  clear_store();
  log().warning("GPU unavailable, using the CPU: %s", why);
}

bool gpu_may_be_at_fault(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Ort::Exception&) {
    return true;
  } catch (const cv::Exception&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const core::errors::MemoryError&) {
    return true;
  } catch (...) {
    return false;
  }
}

SessionPtr ensure_model(std::string_view model, const Progress& on_progress) {
  refuse_unknown(model);
  if (model == MATTE_MODEL) return matte_session();
  if (auto s = store_get(model)) return s;
  // Only one model is resident: the previous one goes before the new one is built.
  clear_store();
  try {
    SessionPtr s = build_session(model, on_progress);
    store_put(model, s);
    return s;
  } catch (...) {
    auto e = std::current_exception();
    log().exception("loading the %s model failed", model);
    // A missing file or a failed download is not the graphics card's doing.
    if (!on_gpu() || !gpu_may_be_at_fault(e)) throw;
    drop_gpu(what_of(e));
  }
  SessionPtr s = build_session(model, on_progress);
  store_put(model, s);
  return s;
}

void drop_session(std::string_view model) {
  SessionPtr old;
  std::lock_guard lock(store().mutex);
  auto it = store().sessions.find(model);
  if (it == store().sessions.end()) return;
  old = std::move(it->second);
  store().sessions.erase(it);
}

bool has_session(std::string_view model) { return store_get(model) != nullptr; }

LocalBiRefNet::LocalBiRefNet(const std::string& path, const Ort::SessionOptions& options,
                             const std::vector<std::string>& providers)
    : core::runner::Session("birefnet-local", *core::runner::find_family("birefnet"), path, options,
                            providers) {}

namespace {
core::runner::Family modnet_family() {
  return {"modnet", 512, 512, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, false};
}
}  // namespace

MODNetSession::MODNetSession(const std::string& path, const Ort::SessionOptions& options,
                             const std::vector<std::string>& providers)
    : core::runner::Session("modnet-local", modnet_family(), path, options, providers) {}

MODNetSession::MODNetSession(const std::string& path, std::shared_ptr<Ort::Session> loaded)
    : core::runner::Session("modnet-local", modnet_family(), path, std::move(loaded),
                            {"CPUExecutionProvider"}) {}

cv::Size MODNetSession::input_size(cv::Size photo) {
  const double scale = 512.0 / std::min(photo.width, photo.height);
  auto side = [&](int s) {
    long long n = core::numeric::round_int(s * scale / 32.0) * 32;
    return static_cast<int>(std::max(32LL, n));
  };
  return {side(photo.width), side(photo.height)};
}

std::vector<cv::Mat> MODNetSession::predict(const cv::Mat& photo) {
  cv::Mat rgb = core::runner::as_rgb(photo);
  const cv::Size size = input_size(rgb.size());
  cv::Mat small = resize_to(rgb, size, core::image::Filter::bilinear);
  const int dims[3] = {3, size.height, size.width};
  cv::Mat planes(3, dims, CV_32F);
  std::vector<cv::Mat> channels;
  cv::split(small, channels);
  for (int c = 0; c < 3; ++c) {
    cv::Mat plane(size.height, size.width, CV_32F, planes.ptr<float>(c));
    channels[c].convertTo(plane, CV_32F, 1.0 / 127.5, -1.0);
  }
  cv::Mat alpha = run(planes.ptr<float>(), {1, 3, size.height, size.width});
  cv::Mat mask(alpha.size(), CV_8U);
  for (int y = 0; y < alpha.rows; ++y) {
    const float* a = alpha.ptr<float>(y);
    uint8_t* m = mask.ptr<uint8_t>(y);
    for (int x = 0; x < alpha.cols; ++x) {
      float v = std::isnan(a[x]) ? 0.0f : std::clamp(a[x], 0.0f, 1.0f);
      m[x] = static_cast<uint8_t>(v * 255.0f);
    }
  }
  return {resize_to(mask, rgb.size(), core::image::Filter::lanczos)};
}

std::shared_ptr<LocalBiRefNet> local_birefnet(const std::string& path) {
  return std::make_shared<LocalBiRefNet>(path, session_options(), providers());
}

std::shared_ptr<MODNetSession> local_modnet(const std::string& path) {
  return std::make_shared<MODNetSession>(path, session_options(), providers());
}

// ============================================================================ advice

namespace {
constexpr std::uint64_t FREE_FALLBACK = 2147483648ull;
constexpr std::uint64_t TOTAL_FALLBACK = 4294967296ull;

int peak_of(std::string_view id, int fallback) {
  auto m = model_info(id);
  return (m && m->peak_ram_mb > 0) ? m->peak_ram_mb : fallback;
}

const std::map<std::string, std::string>& provider_names() {
  static const std::map<std::string, std::string> names = {
      {"DmlExecutionProvider", "DirectML"},
      {"CUDAExecutionProvider", "CUDA"},
      {"ROCMExecutionProvider", "ROCm"},
      {"CPUExecutionProvider", "the CPU"},
  };
  return names;
}
}  // namespace

std::uint64_t available_ram() {
  auto s = platform::hardware::memory_status();
  return s ? s->avail_phys : FREE_FALLBACK;
}

std::uint64_t total_ram() {
  auto s = platform::hardware::memory_status();
  return s ? s->total_phys : TOTAL_FALLBACK;
}

int ram_gb() {
  double gb = static_cast<double>(total_ram()) / 1073741824.0;
  return static_cast<int>(std::max(1LL, core::numeric::round_int(gb)));
}

RamCheck enough_ram(std::string_view model, bool matting) {
  std::string engine = matting ? matting_model() : std::string(model);
  int needed = peak_of(engine, 1500);
  double free = static_cast<double>(available_ram()) / 1048576.0;
  return {free >= needed, needed, free};
}

std::string best_for_this_pc() {
  double total = static_cast<double>(total_ram()) / 1048576.0;
  const auto& ids = shown();
  for (const auto& id : ids)
    if (total >= peak_of(id, 0) * 1.3) return id;
  return ids.back();
}

std::string default_model() { return std::string(LITE_MODEL); }

std::optional<Suggestion> suggestion(std::string_view current) {
  std::string best = best_for_this_pc();
  const auto& ids = shown();
  if (current == best || std::find(ids.begin(), ids.end(), current) == ids.end())
    return std::nullopt;
  std::string gb = std::to_string(ram_gb());
  double total = static_cast<double>(total_ram()) / 1048576.0;
  std::string sentence;
  if (peak_of(current, 0) * 1.3 > total) {
    sentence = "This PC has " + gb + " GB of memory, which is not enough for " +
               model_name(current) + ". " + model_name(best) + " works on it, and is much faster.";
  } else {
    sentence = model_name(best) + " follows hair and fine edges much more closely than " +
               model_name(current) + ". It takes longer for every photo, and it needs a " +
               download_size(best) + " download once — this PC has the " + gb +
               " GB of memory it wants.";
  }
  return Suggestion{best, sentence};
}

double expected_seconds(std::string_view model, bool matting, std::optional<bool> loaded) {
  std::string engine = matting ? matting_model() : std::string(model);
  auto m = model_info(engine);
  double seconds = (m && m->expected_seconds > 0) ? m->expected_seconds : 3.0;
  bool is_loaded = loaded ? *loaded : has_session(engine);
  if (!is_loaded) seconds += LOAD_SECONDS;
  return seconds;
}

std::string cpu_name() {
  auto value = platform::hardware::registry_text(
      "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString");
  if (value) return trim(*value);
  return trim(platform::hardware::processor_description());
}

std::string display_adapter() {
  if (!platform::hardware::registry_available()) return {};
  const std::string cls(detail::DISPLAY_CLASS);
  if (!platform::hardware::registry_has_key(cls)) return {};
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    char sub[8];
    std::snprintf(sub, sizeof sub, "%04d", i);
    auto name = platform::hardware::registry_text(cls + "\\" + sub, "DriverDesc");
    if (!name || name->empty()) continue;
    if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
  }
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string gpu_package() { return "onnxruntime-directml"; }

std::string hardware_note() {
  const std::string gpu = display_adapter();
  const std::string cpu = cpu_name();
  const unsigned cores = platform::hardware::logical_processors();
  std::string first = "CPU: " + (cpu.empty() ? std::string("unknown") : cpu);
  if (cores > 0) first += " (" + std::to_string(cores) + " threads)";
  std::vector<std::string> lines = {first};
  if (!gpu.empty()) lines.push_back("Graphics card: " + gpu);
  std::vector<std::string> list = providers();
  if (list.front() != "CPUExecutionProvider") {
    auto it = provider_names().find(list.front());
    std::string word = it == provider_names().end() ? list.front() : it->second;
    lines.push_back("Running on the graphics card (" + word + ") — the fastest way.");
  } else if (gpu_failed()) {
    lines.push_back(
        "Running on the CPU: the graphics card could not finish a photo, so it was switched off "
        "for now. Restart the app to try it again.");
  } else if (!gpu.empty()) {
    lines.push_back("Running on the CPU. This copy of the app does not use the graphics card.");
    if (!said_no_gpu.exchange(true))
      log().info("graphics card unused: this build lacks %s", gpu_package());
  } else {
    lines.push_back("Running on the CPU.");
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// ============================================================================ test seams

namespace detail {

void start_up() {
  Settings& s = settings();
  {
    std::lock_guard lock(s.mutex);
    start_up_locked(s);
  }
  clear_store();
  gpu_off.store(false);
  said_no_gpu.store(false);
}

void set_source(std::string_view id, std::string url) {
  with_settings([&](Settings& s) {
    for (auto& m : s.catalogue)
      if (m.id == id) m.url = url;
    return 0;
  });
}

void set_mirror(std::string url) {
  with_settings([&](Settings& s) {
    s.mirror = std::move(url);
    return 0;
  });
}

void set_checksum(std::string_view id, std::optional<Checksum> sum) {
  with_settings([&](Settings& s) {
    for (auto& m : s.catalogue)
      if (m.id == id) {
        m.sha256 = sum ? sum->sha256 : std::string();
        m.size = sum ? sum->size : 0;
      }
    return 0;
  });
}

void set_available_providers(std::function<std::vector<std::string>()> source) {
  std::lock_guard lock(seams().mutex);
  seams().providers = std::move(source);
}

void set_sleeper(std::function<void(double)> sleeper) {
  std::lock_guard lock(seams().mutex);
  seams().sleeper = std::move(sleeper);
}

void set_free_space(std::function<std::optional<std::uint64_t>()> source) {
  std::lock_guard lock(seams().mutex);
  seams().free_space = std::move(source);
}

void set_mover(std::function<void(const fs::path&, const fs::path&)> mover) {
  std::lock_guard lock(seams().mutex);
  seams().mover = std::move(mover);
}

}  // namespace detail

}  // namespace core::background
