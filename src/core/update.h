#pragma once

// The installer of a newer version: fetched from the address of the signed update offer, proved
// against the offer's SHA-256, kept in the `updates` folder of the application-data folder and
// started on its own with silent switches. A download whose hash does not match is deleted and
// never run; the installer is hashed once more, held open, just before it is started.
//
// The `updates` folder belongs to this module alone: every download deletes every other file in
// it. Logs under "core.update", with file names and addresses without their query only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/server.h"

namespace core::update {

// Whether this system starts installers at all. Where it does not (Linux: the program does not
// update itself there), the start-up never fetches or offers one and `install` starts nothing.
#ifdef _WIN32
inline constexpr bool INSTALLS = true;
#else
inline constexpr bool INSTALLS = false;
#endif

// The installer's switches, in this order.
inline const std::vector<std::string> SILENT = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                "/CLOSEAPPLICATIONS", "/MERGETASKS=!phonelink"};
// Bytes copied and hashed at a time.
inline constexpr std::size_t BLOCK = 1048576;
// The largest installer taken: a longer announced length or body stops the download.
inline constexpr std::uint64_t MAX_BYTES = 1073741824;  // 1 GiB
// The folder inside the application-data folder.
inline constexpr std::string_view FOLDER = "updates";

// Fetches the installer at `link` (https only, redirects too) and checks it against `sha256` (64
// hexadecimal digits, either case). Returns the checked installer's path, or none: a refused
// link or hash, a failed transfer or a mismatch (each logged; nothing partial is left). An
// installer already in place with the right hash is returned without a request. `folder`
// replaces the updates folder; `timeout` is in seconds, for connecting and for each stretch of
// the transfer. Slow and blocking: never on the interface thread. Throws core::errors::OSError
// when the folder cannot be made or emptied.
std::optional<std::filesystem::path> download(
    const std::string& link, const std::string& sha256,
    const std::optional<std::filesystem::path>& folder = std::nullopt, long timeout = 60);

// The installer of the newer version the record offers, when it is already downloaded and still
// matches its hash; else none. No network; reads the installer once.
std::optional<std::filesystem::path> waiting(
    const std::optional<core::server::Record>& record,
    const std::optional<std::filesystem::path>& folder = std::nullopt);

// Starts the installer on its own with the switches of SILENT and returns true at once; false
// when it would not start, when its bytes no longer give `sha256` (hashed again from the file
// held open for the start) or when this system does not install (INSTALLS). The caller quits
// the program after true.
bool install(const std::filesystem::path& installer, const std::string& sha256);

// The installer's path for a hash: the folder (else the updates folder) and "Quorvel-", the first
// 12 digits of the lower-cased hash and "-setup.exe".
std::filesystem::path _target(const std::string& sha256,
                              const std::optional<std::filesystem::path>& folder = std::nullopt);
// The SHA-256 of a file, 64 lower-case hexadecimal digits. Throws core::errors::OSError.
std::string _hash(const std::filesystem::path& path);

namespace detail {
// Whether text is exactly 64 characters of 0-9 and a-f.
bool is_digest(std::string_view text);
// Replaces the cap on an installer's size (none restores MAX_BYTES). For tests.
void set_max_bytes(std::optional<std::uint64_t> bytes);
// Replaces the start of a process: gets the program and its arguments, returns 0 when it started
// or an error number. Set, it stands in for the system, INSTALLS or not; empty restores.
using Starter = std::function<int(const std::vector<std::string>& argv)>;
void set_starter(Starter starter);
}  // namespace detail

}  // namespace core::update
