#pragma once

// What the machine has: installed and free memory, the processor's name and thread count, and
// the few registry values the hardware note reads. Windows answers from GlobalMemoryStatusEx and
// the registry; Linux from /proc and has no registry. Tests put fixed answers in place.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::hardware {

// Installed and free physical memory in bytes.
struct MemoryStatus {
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  bool operator==(const MemoryStatus&) const = default;
};

// The machine's memory figures, or none when the system cannot say. On Linux from /proc/meminfo
// (MemTotal and MemAvailable).
std::optional<MemoryStatus> memory_status();

// Reads MemTotal and MemAvailable (kB) from the text of /proc/meminfo; none when either is
// missing or unreadable.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

// The platform's generic description of the processor (on Linux the "model name" of
// /proc/cpuinfo, else the machine type of uname), or the empty text.
std::string processor_description();

// Logical processors in all processor groups; 0 when the system does not say.
unsigned logical_processors();

// The 48-bit address of a network card, first octet most significant: on Linux from
// /sys/class/net, the first card in name order with a globally assigned address, else the first
// with any address other than zero; the loopback is passed over. None when there is no card.
std::optional<std::uint64_t> network_node();
// Reads "aa:bb:cc:dd:ee:ff"; none for any other text.
std::optional<std::uint64_t> parse_mac(std::string_view text);

// Whether the Windows registry can be read here (never on Linux, unless a test put one in place).
bool registry_available();

// Whether a key under HKEY_LOCAL_MACHINE can be opened for reading.
bool registry_has_key(std::string_view key);

// A text value under HKEY_LOCAL_MACHINE: key is the path with backslashes, value the value's
// name. None when the registry cannot be used or the key or value cannot be opened or read.
std::optional<std::string> registry_text(std::string_view key, std::string_view value);

namespace detail {
// Replaces memory_status() (an empty function restores the system's answer).
void set_memory_source(std::function<std::optional<MemoryStatus>()> source);
// Replaces logical_processors() (none restores the system's answer).
void set_logical_processors(std::optional<unsigned> count);
// Replaces processor_description() (none restores the system's answer).
void set_processor_description(std::optional<std::string> text);
// Replaces network_node() (none restores the system's answer; an inner none: no card).
void set_network_node(std::optional<std::optional<std::uint64_t>> node);
// Puts a registry in place: "key\\path|value" -> text. None removes it.
void set_registry(std::optional<std::map<std::string, std::string>> values);
}  // namespace detail

}  // namespace platform::hardware
