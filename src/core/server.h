// Posts to the maker's server: `_post` sends one JSON body to one route over HTTPS and gives back
// the decoded reply; `check` is the daily exchange that carries the usage counts and the PC
// summary and brings the server record; `holds_record` and `machine_id` serve the senders of
// problem reports and feedback.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace core::server {

// The maker's server when neither the caller nor VESSANTO_LICENSE_URL names one.
inline constexpr std::string_view DEFAULT_SERVER = "https://api.quorvel.example";
// The route of the daily exchange.
inline constexpr std::string_view CHECK_ROUTE = "/check";
// The largest reply read, in bytes.
inline constexpr std::size_t MAX_REPLY = 1048576;

// A reply status outside 2xx ("HTTP Error 500").
class PostHttpError : public core::errors::NetworkError {
 public:
  PostHttpError(long status, const std::string& message)
      : NetworkError(message), status_(status) {}
  long status() const noexcept { return status_; }
  const char* type_name() const noexcept override { return "HTTPError"; }

 private:
  long status_;
};

// Posts `body` (JSON, every character outside ASCII escaped) to the base address + `route` and
// returns the reply decoded as JSON, whatever its shape. The base address is the first non-empty
// of `server`, VESSANTO_LICENSE_URL and DEFAULT_SERVER, trailing "/" removed; it must be https
// (plain http only to this machine's loopback). No redirect is followed, a reply above MAX_REPLY
// fails, `timeout` seconds bound connecting and every wait for data. Throws ValueError (a body
// that cannot be encoded, an unusable address, a reply that is not JSON), PostHttpError (a status
// outside 2xx) and NetworkError (connection, TLS, certificate, time-out).
nlohmann::ordered_json _post(const std::string& route, const nlohmann::ordered_json& body,
                             const std::optional<std::string>& server, double timeout);

// The same exchange, the reply's bytes undecoded.
std::string _post_text(const std::string& route, const nlohmann::ordered_json& body,
                       const std::optional<std::string>& server, double timeout);

// This PC's identifier for the maker's server: HMAC-SHA256 of the system's machine id keyed with
// the product's name, 64 lower-case hexadecimal digits. Throws core::errors::OSError when the
// system has no machine id.
std::string machine_id();

// Whether a verified server record is held at this moment.
bool holds_record();

// The daily exchange, blocking: posts {"machine", "version", "usage", "device"}, hands the answer
// to accept and, only when it was accepted, tells the usage counts which days the server has.
// True when the answer became the record. Throws what _post throws.
bool check();

namespace detail {
// Replaces holds_record() (none restores it). For tests.
void set_holds_record(std::optional<bool> held);
// Replaces machine_id() (an empty function restores it). For tests.
void set_machine_id(std::function<std::string()> id);
// The base address a post goes to (trailing "/" removed).
std::string base_address(const std::optional<std::string>& server);
// HMAC-SHA256 of `text` keyed with `key`, in lower-case hexadecimal.
std::string hmac_hex(std::string_view key, std::string_view text);
// Whether an address is http or https to a host we may post to (https anywhere; http only to
// 127.0.0.0/8, ::1 or localhost).
bool usable_address(const std::string& url);
}  // namespace detail

}  // namespace core::server
