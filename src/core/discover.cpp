// The LAN announcement and the phone's search for it; see discover.h.

#include "core/discover.h"

#include <openssl/sha.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/ascii_json.h"
#include "platform/net.h"

namespace core::discover {

namespace net = platform::net;

void StopEvent::set() {
  {
    std::lock_guard g(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void StopEvent::clear() {
  std::lock_guard g(mutex_);
  set_ = false;
}

bool StopEvent::is_set() const {
  std::lock_guard g(mutex_);
  return set_;
}

bool StopEvent::wait(double seconds) const {
  std::unique_lock g(mutex_);
  return cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return set_; });
}

std::string fingerprint(const std::string& token) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}

std::string message(int port, const std::string& token, const std::string& name) {
  return core::ascii_json::object({{"app", std::string(APP)},
                                   {"port", static_cast<std::int64_t>(port)},
                                   {"fp", fingerprint(token)},
                                   {"name", name.empty() ? net::host_name() : name}});
}

void announce(int port, const std::string& token, const StopEvent& stop, const std::string& group,
              int gport, double period, const std::string& name) {
  const std::string payload = message(port, token, name);
  net::Socket sock = net::udp_socket();
  net::set_multicast_ttl(sock.fd(), 1);
  while (!stop.wait(period)) {
    try {
      net::send_to(sock.fd(), payload.data(), payload.size(), {group, gport});
    } catch (const std::system_error&) {
      // No route, network down: the next period tries again.
    }
  }
}

std::optional<std::pair<std::string, int>> listen_once(const std::string& fp, double timeout,
                                                       const std::string& group, int gport) {
  net::Socket sock = net::udp_socket();
  auto deadline = net::Clock::now() + std::chrono::duration_cast<net::Clock::duration>(
                                          std::chrono::duration<double>(timeout));
  try {
    net::set_reuse_address(sock.fd(), true);
    net::bind_any(sock.fd(), gport);
    net::join_group(sock.fd(), group);
    char buf[RECEIVE_SIZE];
    for (;;) {
      net::Address from;
      bool truncated = false;
      auto got = net::recv_from(sock.fd(), buf, sizeof buf, deadline, &from, &truncated);
      if (!got) return std::nullopt;
      if (truncated) continue;  // not one of ours: announcements are far shorter
      auto value = nlohmann::json::parse(buf, buf + *got, nullptr, false);
      if (value.is_discarded() || !value.is_object()) continue;
      auto app = value.find("app");
      auto f = value.find("fp");
      if (app == value.end() || f == value.end() || !app->is_string() || !f->is_string() ||
          app->get<std::string>() != APP || f->get<std::string>() != fp)
        continue;
      auto p = value.find("port");
      if (p == value.end()) return std::nullopt;
      if (p->is_number_unsigned()) {
        auto v = p->get<std::uint64_t>();
        if (v > 2147483647u) return std::nullopt;
        return std::pair(from.host, static_cast<int>(v));
      }
      if (p->is_number_integer()) {
        auto v = p->get<std::int64_t>();
        if (v < -2147483648LL || v > 2147483647LL) return std::nullopt;
        return std::pair(from.host, static_cast<int>(v));
      }
      if (p->is_number_float()) {
        double v = p->get<double>();
        if (!(v > -2147483648.0 && v < 2147483648.0)) return std::nullopt;
        return std::pair(from.host, static_cast<int>(v));
      }
      if (p->is_string()) {
        std::string s = p->get<std::string>();
        std::size_t i = 0;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = s.size();
        while (j > i && (s[j - 1] == ' ' || s[j - 1] == '\t')) --j;
        std::string digits = s.substr(i, j - i);
        std::size_t k = (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
        if (k == digits.size() || digits.size() > 10) return std::nullopt;
        for (std::size_t m = k; m < digits.size(); ++m)
          if (digits[m] < '0' || digits[m] > '9') return std::nullopt;
        return std::pair(from.host, std::stoi(digits));
      }
      return std::nullopt;
    }
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace core::discover
