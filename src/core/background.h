#pragma once

// The AI model store: the catalogue of background-removal models and where their files are, the
// download of a missing model, the one resident inference session on the best execution provider
// that works, and the memory and hardware advice for the model panel.
//
// Every model is addressed by its id ("ben2-base"). An id outside the catalogue is refused
// wherever it would become a file name. Module settings (the model folder, the hair model, the
// custom model file) are guarded and may be read from any thread; the setters belong to the
// interface thread.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/appdata.h"
#include "core/errors.h"
#include "core/https.h"
#include "core/runner.h"

namespace core::background {

// ------------------------------------------------------------------------------ the catalogue

// The product's name as the application-data folder is named, offered here unchanged.
using core::appdata::APP_NAME;
inline constexpr std::string_view DEFAULT_MODEL = "ben2-base";
inline constexpr std::string_view LITE_MODEL = "u2net_human_seg";
inline constexpr std::string_view BALANCED_MODEL = "birefnet-lite-fp32";
// The hair-edge matting model that ships with the program (never a file in the model folder).
inline constexpr std::string_view MATTE_MODEL = "modnet";
// A model file that the shop chose itself, opened as the family CUSTOM_ARCH.
inline constexpr std::string_view CUSTOM = "custom";
inline constexpr std::string_view CUSTOM_ARCH = "dis_custom";

// One model of the catalogue: its menu texts, where it is downloaded from, its family, its
// integrity record and its memory and time figures. Empty texts and zero numbers mean "none".
struct ModelInfo {
  std::string id;
  std::string label;       // menu text, pieces joined by " · "; empty: not in MODELS/HAIR_MODELS
  std::string size_text;   // "213 MB"
  bool hair = false;       // listed in HAIR_MODELS instead of MODELS
  bool download = false;   // has a DOWNLOADS entry
  std::string url;         // the public source (HTTPS); empty while not known
  std::string family;      // the runner family or session kind ("birefnet", "modnet", ...)
  std::string sha256;      // stored digest, 64 lower-case hex digits; empty: none
  std::uint64_t size = 0;  // stored size in bytes (with sha256)
  int peak_ram_mb = 0;     // peak memory of one cut-out; 0: no figure
  double expected_seconds = 0.0;  // seconds per photo; 0: no figure
  bool operator==(const ModelInfo&) const = default;
};

// The whole catalogue, in table order (a copy, safe to keep).
std::vector<ModelInfo> catalogue();
// One model's entry, or none for an id outside the catalogue ("custom" has no entry).
std::optional<ModelInfo> model_info(std::string_view id);
// True for every id of the catalogue and for CUSTOM.
bool known_model(std::string_view id);

// A menu entry of MODELS or HAIR_MODELS.
struct ModelText {
  std::string id;
  std::string label;
  std::string size_text;
  bool operator==(const ModelText&) const = default;
};
// MODELS and HAIR_MODELS, in table order.
std::vector<ModelText> models();
std::vector<ModelText> hair_models();
// The models offered to the shop, best first.
std::vector<std::string> shown_models();
// Ids with a DOWNLOADS entry, in table order.
std::vector<std::string> download_ids();
// The base address of the maker's model mirror (HTTPS), or empty for none.
std::string mirror();

// A stored digest and size.
struct Checksum {
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const Checksum&) const = default;
};
// CHECKSUMS: the stored digest and size of a model, or none.
std::optional<Checksum> checksum(std::string_view id);

inline constexpr double LOAD_SECONDS = 2.5;

// ------------------------------------------------------------------------- files and settings

// The default model folder: APP_NAME and "models" under LOCALAPPDATA, or under the home folder
// when that is missing or empty. Creates nothing.
std::string default_model_dir();
// The model folder in use (MODEL_DIR).
std::string model_dir();
// The former download folder ("~/.u2net"), only read.
std::string legacy_dir();
// Makes path (default folder when none or empty; a leading "~" is the home folder) absolute and
// normal, creates it, makes it the model folder, sets U2NET_HOME and empties the session store.
// Returns the folder. Throws core::errors::OSError when it cannot be created (nothing changes).
std::string set_model_dir(std::optional<std::string> path = std::nullopt);

// The hair-edge model ("modnet" unless changed).
std::string matting_model();
// Makes model the hair-edge model when it is a HAIR_MODELS id; returns the hair-edge model.
std::string set_matting_model(std::string_view model);
// Sets the custom model file (stored as given; none or empty clears it), drops a loaded custom
// session, returns the path.
std::string set_custom_model(std::optional<std::string> path);
std::string custom_path();

// Where a model's file is or where a download puts it. CUSTOM gives the custom path (maybe
// empty); MATTE_MODEL the shipped file; any other catalogue id "<id>.onnx" in the model folder,
// else in the legacy folder when only there, else in the model folder. Throws
// core::errors::ValueError for an id outside the catalogue.
std::string model_file(std::string_view model = DEFAULT_MODEL);
// Whether the model's file is there (a regular file). False for an id outside the catalogue.
bool model_downloaded(std::string_view model = DEFAULT_MODEL);
// The size text of MODELS / HAIR_MODELS, "?" for any other id.
std::string download_size(std::string_view model = DEFAULT_MODEL);
// The short name ("Pro", "Lite"), the custom file's name ("custom model" when none), or the id.
std::string model_name(std::string_view model);
// The model chooser's entry: label, three blanks, "[", state, "]".
std::string model_label(std::string_view model);

// Names of the ".onnx" files moved out of the legacy folder, and of those left because the model
// folder already had one.
struct Migration {
  std::vector<std::string> moved;
  std::vector<std::string> duplicates;
  bool operator==(const Migration&) const = default;
};
// Moves old downloads from the legacy folder into the model folder. Throws core::errors::OSError
// when the legacy folder cannot be listed.
Migration migrate_legacy_models();

// ------------------------------------------------------------------------------ the download

inline constexpr int TRIES_PER_SOURCE = 2;
inline constexpr double RETRY_WAIT = 3.0;  // seconds
inline constexpr int PLACE_TRIES = 6;
inline constexpr double PLACE_WAIT = 0.5;  // seconds
inline constexpr std::uint64_t MIN_MODEL_BYTES = 1048576;
inline constexpr double ABANDONED_AFTER = 60.0;  // seconds
// APP_NAME followed by " model fetch".
inline constexpr std::string_view AGENT = "Quorvel model fetch";

// Download progress: bytes so far and bytes in all (0 when not announced).
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A download stops where the model's file would grow past its stored size or, without one, past
// SIZE_SLACK times its size text (UNKNOWN_SIZE_CEILING when that says nothing).
inline constexpr double SIZE_SLACK = 1.5;
inline constexpr std::uint64_t UNKNOWN_SIZE_CEILING = 2147483648;  // 2 GiB

// An HTTP error status of a model request ("HTTP Error 503: Service Unavailable").
using HttpError = core::https::HttpError;

// Brings a catalogue model's file into the model folder, verified; returns its path. Blocks for
// the whole download. Failures: core::errors::OSError or NetworkError (an I/O failure) and
// core::errors::ValueError (a file that fails a check). Two calls for the same model in one
// process never overlap: the second waits and then finds the file in place.
std::string fetch(std::string_view model, const Progress& on_progress = {});
// The addresses fetch tries, in order: the mirror (only for a model with a stored digest and
// size), then the public source (left out while its address is not known). Throws
// core::errors::ValueError for an id without a download.
std::vector<std::string> sources(std::string_view model);
// True when the model folder's drive has more than twice the model's size free (or cannot say).
bool room_for(std::string_view model);

// ------------------------------------------------------------------ sessions and providers

using SessionPtr = std::shared_ptr<core::runner::Session>;

inline const std::vector<std::string> GPU_PROVIDERS = {
    "DmlExecutionProvider", "CUDAExecutionProvider", "ROCMExecutionProvider"};

// The session options of every background-removal session: no CPU memory arena, no memory
// pattern, intra-op threads = logical processors - 1 (at least 1), inter-op threads 1.
Ort::SessionOptions session_options();
// The execution providers to use, best first, always ending with "CPUExecutionProvider"; only
// the CPU once the graphics card was switched off.
std::vector<std::string> providers();
// True when the first provider is a graphics card's.
bool on_gpu();
// True once the graphics card was switched off in this process.
bool gpu_failed();
// Switches the graphics card off for the rest of the process, empties the session store and logs
// why. Call it only for a failure of the card (see gpu_may_be_at_fault).
void drop_gpu(const std::string& why);
// Whether a failure may be the graphics card's: an ONNX Runtime or OpenCV failure, an
// out-of-memory failure. A missing file, a failed download, a refused id never are.
bool gpu_may_be_at_fault(std::exception_ptr failure);

// The session of a model: the resident one, or a new one (downloading a missing catalogue file
// first and releasing the previous session before the build). A build that fails on the
// graphics card switches it off and is redone once on the CPU. "modnet" gives the shipped
// hair-edge model's own CPU session (core::matte's, loaded once per process), outside the store.
// Slow; never call it on the interface thread. Throws core::errors::ValueError for an id outside
// the catalogue.
SessionPtr ensure_model(std::string_view model = DEFAULT_MODEL, const Progress& on_progress = {});
// Removes a model's session from the store (nothing when it is not there).
void drop_session(std::string_view model);
// Whether the store holds a session for the model.
bool has_session(std::string_view model);

// The BiRefNet family on a file of the program's choosing ("birefnet-local").
class LocalBiRefNet : public core::runner::Session {
 public:
  LocalBiRefNet(const std::string& path, const Ort::SessionOptions& options,
                const std::vector<std::string>& providers);
  std::string name() const override { return "birefnet-local"; }
};

// A MODNet-style portrait matting model ("modnet-local"): the short side fed at 512, both sides
// whole multiples of 32, values scaled to -1..1; the alpha clipped to 0..1.
class MODNetSession : public core::runner::Session {
 public:
  MODNetSession(const std::string& path, const Ort::SessionOptions& options,
                const std::vector<std::string>& providers);
  // On an inference session already loaded elsewhere (the hair-edge module's), on the CPU.
  MODNetSession(const std::string& path, std::shared_ptr<Ort::Session> loaded);
  std::string name() const override { return "modnet-local"; }
  std::vector<cv::Mat> predict(const cv::Mat& photo) override;
  // The size the photo is fed at.
  static cv::Size input_size(cv::Size photo);
};

std::shared_ptr<LocalBiRefNet> local_birefnet(const std::string& path);
std::shared_ptr<MODNetSession> local_modnet(const std::string& path);

// ------------------------------------------------------------------- memory and hardware advice

// Free and installed physical memory in bytes; 2147483648 and 4294967296 when the system cannot
// say. Never fail.
std::uint64_t available_ram();
std::uint64_t total_ram();
// Installed memory in whole GB (halves to even), at least 1.
int ram_gb();

// Whether one run fits in free memory now.
struct RamCheck {
  bool ok = false;
  int needed_mb = 0;
  double free_mb = 0.0;
  bool operator==(const RamCheck&) const = default;
};
RamCheck enough_ram(std::string_view model = DEFAULT_MODEL, bool matting = false);
// The best offered model whose peak x 1.3 fits in installed memory, else the last offered.
std::string best_for_this_pc();
// The model a fresh install starts on (LITE_MODEL).
std::string default_model();
// Advice to switch model: the suggested id and one sentence; none when current is the best or
// not an offered model.
struct Suggestion {
  std::string model;
  std::string sentence;
  bool operator==(const Suggestion&) const = default;
};
std::optional<Suggestion> suggestion(std::string_view current);
// Seconds one run should take; adds LOAD_SECONDS when the model is not loaded (loaded: none
// means look in the store).
double expected_seconds(std::string_view model = DEFAULT_MODEL, bool matting = false,
                        std::optional<bool> loaded = std::nullopt);
// The Settings page's lines on the processor, the graphics card and what the AI pass runs on.
std::string hardware_note();
std::string display_adapter();
std::string cpu_name();
std::string gpu_package();

namespace detail {
// The registry key of the display adapter device class.
inline constexpr std::string_view DISPLAY_CLASS =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

// Runs the module's start-up again (reads U2NET_HOME, LOCALAPPDATA and the home folder, empties
// the store, clears the graphics-card switch and the once-only note). For tests, on one thread.
void start_up();
// Test seams: replace a catalogue value (an empty optional removes the checksum).
void set_source(std::string_view id, std::string url);
void set_mirror(std::string url);
void set_checksum(std::string_view id, std::optional<Checksum> sum);
// Replaces the providers ONNX Runtime reports (an empty function restores the real list).
void set_available_providers(std::function<std::vector<std::string>()> source);
// Replaces the waits of the download (seconds); an empty function restores sleeping.
void set_sleeper(std::function<void(double)> sleeper);
// Replaces the free space of the model folder's drive (none: cannot be read); empty restores.
void set_free_space(std::function<std::optional<std::uint64_t>()> source);
// Replaces the move of a finished part file onto its name; empty restores rename.
void set_mover(std::function<void(const std::filesystem::path&, const std::filesystem::path&)>);

// The pieces of a download, one by one.
std::string try_source(const std::string& url, std::string_view model, const Progress& p = {});
std::string fetch_from(const std::string& url, std::string_view model, const Progress& p = {});
void adopt_part(const std::filesystem::path& dest, const std::filesystem::path& part);
void sweep_parts(const std::filesystem::path& dest, double older_than = 3600.0);
void put_in_place(const std::filesystem::path& part, const std::filesystem::path& dest);
// This process's part file for dest.
std::filesystem::path part_file(const std::filesystem::path& dest);
// An address as logs may show it: scheme, host, port and path; no user, query or fragment.
std::string loggable_address(std::string_view url);
// The most bytes a model's file may have: its stored size, else from its size text.
std::uint64_t size_ceiling(std::string_view model);
}  // namespace detail

}  // namespace core::background
