#include "platform/hardware.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace platform::hardware {

namespace {

struct Seams {
  std::mutex mutex;
  std::function<std::optional<MemoryStatus>()> memory;
  std::optional<unsigned> processors;
  std::optional<std::string> description;
  std::optional<std::map<std::string, std::string>> registry;
  std::optional<std::optional<std::uint64_t>> node;
};

Seams& seams() {
  static Seams s;
  return s;
}

std::string read_file(const char* path) {
  std::ifstream f(path);
  if (!f) return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

std::optional<std::uint64_t> meminfo_kb(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != key) continue;
    std::string_view rest = trim(line.substr(colon + 1));
    std::uint64_t kb = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    if (ec != std::errc() || p == rest.data()) return std::nullopt;
    return kb;
  }
  return std::nullopt;
}

}  // namespace

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
  auto total = meminfo_kb(text, "MemTotal");
  auto avail = meminfo_kb(text, "MemAvailable");
  if (!total || !avail) return std::nullopt;
  return MemoryStatus{*total * 1024, *avail * 1024};
}

std::optional<MemoryStatus> memory_status() {
  {
    std::lock_guard lock(seams().mutex);
    if (seams().memory) return seams().memory();
  }
  return parse_meminfo(read_file("/proc/meminfo"));
}

std::string processor_description() {
  {
    std::lock_guard lock(seams().mutex);
    if (seams().description) return *seams().description;
  }
  std::string info = read_file("/proc/cpuinfo");
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trim(std::string_view(line).substr(0, colon)) == "model name")
      return std::string(trim(std::string_view(line).substr(colon + 1)));
  }
  struct utsname u {};
  if (uname(&u) == 0) return u.machine;
  return {};
}

unsigned logical_processors() {
  {
    std::lock_guard lock(seams().mutex);
    if (seams().processors) return *seams().processors;
  }
  return std::thread::hardware_concurrency();
}

bool registry_available() {
  std::lock_guard lock(seams().mutex);
  return seams().registry.has_value();
}

bool registry_has_key(std::string_view key) {
  std::lock_guard lock(seams().mutex);
  if (!seams().registry) return false;
  const std::string a = std::string(key) + "|";
  const std::string b = std::string(key) + "\\";
  for (const auto& [k, v] : *seams().registry)
    if (k.starts_with(a) || k.starts_with(b)) return true;
  return false;
}

std::optional<std::string> registry_text(std::string_view key, std::string_view value) {
  std::lock_guard lock(seams().mutex);
  if (!seams().registry) return std::nullopt;
  auto it = seams().registry->find(std::string(key) + "|" + std::string(value));
  if (it == seams().registry->end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> parse_mac(std::string_view text) {
  text = trim(text);
  if (text.size() != 17) return std::nullopt;
  std::uint64_t node = 0;
  for (size_t i = 0; i < 17; i += 3) {
    if (i + 2 < 17 && text[i + 2] != ':') return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (ec != std::errc() || p != text.data() + i + 2) return std::nullopt;
    node = (node << 8) | v;
  }
  return node;
}

std::optional<std::uint64_t> network_node() {
  {
    std::lock_guard lock(seams().mutex);
    if (seams().node) return *seams().node;
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::optional<std::uint64_t> any;
  for (const auto& name : names) {
    if (name == "lo") continue;
    auto node = parse_mac(read_file(("/sys/class/net/" + name + "/address").c_str()));
    if (!node || *node == 0) continue;
    // Bit 41 marks a locally assigned address (a bridge, a container's card): taken only when no
    // card has a maker-assigned one.
    if ((*node & (1ULL << 41)) == 0 && (*node & (1ULL << 40)) == 0) return node;
    if (!any) any = node;
  }
  return any;
}

namespace detail {
void set_network_node(std::optional<std::optional<std::uint64_t>> node) {
  std::lock_guard lock(seams().mutex);
  seams().node = node;
}
void set_memory_source(std::function<std::optional<MemoryStatus>()> source) {
  std::lock_guard lock(seams().mutex);
  seams().memory = std::move(source);
}
void set_logical_processors(std::optional<unsigned> count) {
  std::lock_guard lock(seams().mutex);
  seams().processors = count;
}
void set_processor_description(std::optional<std::string> text) {
  std::lock_guard lock(seams().mutex);
  seams().description = std::move(text);
}
void set_registry(std::optional<std::map<std::string, std::string>> values) {
  std::lock_guard lock(seams().mutex);
  seams().registry = std::move(values);
}
}  // namespace detail

}  // namespace platform::hardware
