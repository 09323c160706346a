#pragma once

// The maker's daily answer as the program keeps it. An answer is taken only when the maker's
// Ed25519 signature over its payload holds, and only forward (never one issued before the record
// kept); it is stored as received and verified again on every read. From the record come the
// server's notices and tips and the update offer.
//
// The readers (`notice_to_show`, `is_tip`, `server_tips`, `update_available` and the cleaning
// helpers) are pure functions: bad server data gives none, false or an empty result, never an
// error or a log line. Texts follow the rules the server's authors wrote them by: white space is
// Unicode white space (with U+001C to U+001F), caps count code points, not bytes.
//
// Posts to the maker's server go through `_post` (HTTPS with the shared trust store, JSON with
// every character outside ASCII escaped); `check` is the daily exchange that carries the usage
// counts and the PC summary; `holds_record` and `machine_id` serve the senders of problem reports
// and feedback.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace core::server {

// A cleaned message of the server: id, title, text and link (empty or an https address).
struct Notice {
  std::string id;
  std::string title;
  std::string text;
  std::string link;
  bool operator==(const Notice&) const = default;
};

// The caps of a message's fields in code points, in the order they are cleaned.
struct NoticeLimit {
  std::string_view field;
  std::size_t cap;
};
inline constexpr std::array<NoticeLimit, 4> NOTICE_LIMITS{
    {{"id", 40}, {"title", 80}, {"text", 1000}, {"link", 300}}};
// The title of a message that gave none.
inline constexpr std::string_view DEFAULT_TITLE = "Message from Quorvel";
// Titles that mark a tip, compared after trimming and lower-casing.
inline constexpr std::array<std::string_view, 3> TIP_TITLES{{"tip", "tips", "টিপ"}};
// At most this many entries of the answer's "notices" are read.
inline constexpr std::size_t MAX_NOTICES = 5;

// The server record: what the program keeps of the latest verified answer.
struct Record {
  std::vector<Notice> notices;   // up to five, in the answer's order
  std::optional<Notice> notice;  // the single "notice" of older answers, cleaned
  // The offer's values exactly as sent (null when absent).
  nlohmann::json latest;
  nlohmann::json download;
  nlohmann::json sha256;
  // When the maker issued the answer: whole seconds since 1970 (UTC), 0 when not given.
  std::int64_t issued = 0;
  // The shop's name and mobile number exactly as sent (null when absent).
  nlohmann::json shop;
  nlohmann::json mobile;
  bool operator==(const Record&) const = default;
};

// A version as a tuple of whole numbers; empty for one that cannot be read.
using Version = std::vector<std::int64_t>;

// The update offer: the record's `latest` and `download` as text, untrimmed.
struct Offer {
  std::string version;
  std::string link;
  bool operator==(const Offer&) const = default;
};

// Whether a notice is a tip (its trimmed, lower-cased title is one of TIP_TITLES).
bool is_tip(const std::optional<Notice>& notice);
// The first message of the record that is not a tip, unless its id is `seen_id`; else none.
std::optional<Notice> notice_to_show(const std::optional<Record>& record, std::string_view seen_id);
// The record's tips as (English, Bangla) pairs, white space runs made single blanks.
std::vector<std::pair<std::string, std::string>> server_tips(const std::optional<Record>& record);
// The update offer of the record when it names a version strictly newer than `running` with an
// https address; else none.
std::optional<Offer> update_available(const std::optional<Record>& record,
                                      std::string_view running = core::config::VERSION);

// The record built from a verified answer's payload (a JSON object).
Record record_of(const nlohmann::json& data);

// The file that keeps the verified answer, in the application-data folder.
inline constexpr std::string_view RECORD_FILE = "server.json";
// The maker's Ed25519 public key. PLACEHOLDER: the maker's real key replaces these bytes. This
// value (y = p) is an encoding that verify always refuses, so until then no answer is accepted.
inline constexpr std::array<unsigned char, 32> MAKER_KEY{
    0xED, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};

// Takes the maker's answer: a JSON object whose "payload" (the JSON text of the record) and
// "signature" are base64. Verifies the signature before reading the payload, refuses an answer
// issued before the kept record, then stores the answer as received (RECORD_FILE, written
// atomically). Returns whether it became the record. Never throws; a refusal is logged.
bool accept(std::string_view answer);
// The kept record, verified again on this read; none when there is none or it does not verify.
std::optional<Record> current();

namespace detail {
// The cleaning of one message entry and of the answer's list.
std::optional<Notice> _notice(const nlohmann::json& raw);
std::vector<Notice> _notices(const nlohmann::json& data);
// The trimmed link when it is an https address without a blank; else none.
std::optional<std::string> _https(const nlohmann::json& link);
// A version's numbers: parts between dots, each with blanks around it, a sign and leading zeros
// allowed and nothing else, within 64 bits.
Version _version(const nlohmann::json& text);
// Python's strip(): Unicode white space and U+001C to U+001F at both ends.
std::string strip(std::string_view text);
// Python's " ".join(text.split()): runs of that white space made single blanks, none at the ends.
std::string single_spaced(std::string_view text);
// The value as text: a text itself, a whole number its digits, anything else its JSON text.
std::string text_of(const nlohmann::json& value);
// Strict base64 (standard alphabet, padded); none for anything else.
std::optional<std::string> base64(std::string_view text);
// Replaces the maker's key (none restores MAKER_KEY). For tests.
void set_maker_key(std::optional<std::string> key);
}  // namespace detail

// ------------------------------------------------------------------------ posts to the server

// The maker's server when neither the caller nor VESSANTO_LICENSE_URL names one.
inline constexpr std::string_view DEFAULT_SERVER = "https://api.quorvel.example";
// The route of the daily exchange.
inline constexpr std::string_view CHECK_ROUTE = "/check";
// The largest reply read, in bytes.
inline constexpr std::size_t MAX_REPLY = 1048576;

// Posts `body` (JSON, every character outside ASCII escaped) to the base address + `route` through
// the shared HTTPS client and returns the reply decoded as JSON, whatever its shape. The base
// address is the first non-empty of `server`, VESSANTO_LICENSE_URL and DEFAULT_SERVER, trailing
// "/" removed; it must be https (plain http only to this machine's loopback). No redirect is
// followed, a reply above MAX_REPLY fails, `timeout` seconds bound connecting and every wait for
// data. Throws core::errors::ValueError (a body that cannot be encoded, an unusable address, a
// reply that is not JSON), core::https::HttpError (a status outside 2xx, a redirect included) and
// core::errors::NetworkError (connection, TLS, certificate, time-out, a reply too large).
nlohmann::ordered_json _post(const std::string& route, const nlohmann::ordered_json& body,
                             const std::optional<std::string>& server, double timeout);

// The same exchange, the reply's bytes undecoded.
std::string _post_text(const std::string& route, const nlohmann::ordered_json& body,
                       const std::optional<std::string>& server, double timeout);

// This PC's identifier for the maker's server: HMAC-SHA256 of the system's machine id keyed with
// the product's name, 64 lower-case hexadecimal digits (never the raw id). Throws
// core::errors::OSError when the system has no machine id.
std::string machine_id();

// Whether a verified server record is held at this moment.
bool holds_record();

// The daily exchange, blocking (run it on a thread of its own): posts {"machine", "version",
// "usage", "device"} to CHECK_ROUTE, hands the answer to accept and, only when it was accepted,
// tells the usage counts which days the server has. True when the answer became the record.
// Throws what _post throws.
bool check();

namespace detail {
// The base address a post goes to (trailing "/" removed).
std::string base_address(const std::optional<std::string>& server);
// Whether an address may be posted to: https anywhere, plain http only to the loopback.
bool usable_address(const std::string& url);
// HMAC-SHA256 of `text` keyed with `key`, in lower-case hexadecimal.
std::string hmac_hex(std::string_view key, std::string_view text);
// Replaces holds_record() (none restores it). For tests.
void set_holds_record(std::optional<bool> held);
// Replaces machine_id() (an empty function restores it). For tests.
void set_machine_id(std::function<std::string()> id);
}  // namespace detail

}  // namespace core::server
