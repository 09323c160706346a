#pragma once

// The phone link's LAN announcement: while the listener runs, one small UDP datagram every 3 s
// to a multicast group of the local network says which port this PC serves on, so a paired phone
// finds the PC again after its address changed. It carries a fingerprint of the enrollment code,
// never the code. `listen_once` is the phone's side of the search.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace core::discover {

inline constexpr std::string_view GROUP = "239.255.77.65";
inline constexpr int PORT = 53318;
inline constexpr double PERIOD = 3.0;
inline constexpr std::string_view APP = "Vessanto";
inline constexpr double TIMEOUT = 6.0;
inline constexpr std::size_t RECEIVE_SIZE = 2048;

// A flag another thread can set; waiting on it returns at once when it is set.
class StopEvent {
 public:
  void set();
  void clear();
  bool is_set() const;
  // Waits at most `seconds`; true when the flag is set.
  bool wait(double seconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

// The first 16 lower-case hex digits of the SHA-256 of the token's UTF-8 bytes.
std::string fingerprint(const std::string& token);

// One announcement: {"app": "Vessanto", "port": N, "fp": "...", "name": "..."} in pure ASCII.
// An empty name is the computer's host name (std::system_error when that cannot be read).
std::string message(int port, const std::string& token, const std::string& name = {});

// Sends the announcement every `period` seconds until `stop` is set (the first one period after
// the start), with a multicast TTL of 1; failed sends are skipped. Blocks: give it a thread.
// Failing to open the socket, to set the TTL or to read the host name is thrown.
void announce(int port, const std::string& token, const StopEvent& stop,
              const std::string& group = std::string(GROUP), int gport = PORT,
              double period = PERIOD, const std::string& name = {});

// Waits for the announcement whose fingerprint is `fp` and answers with the sender's address and
// its HTTP port; none when nothing matching arrives within `timeout` seconds (the whole search is
// bounded by it, whatever else keeps arriving), when a matching announcement has no usable port,
// or when the socket cannot be set up. Failing to create the socket is thrown.
std::optional<std::pair<std::string, int>> listen_once(
    const std::string& fp, double timeout = TIMEOUT, const std::string& group = std::string(GROUP),
    int gport = PORT);

}  // namespace core::discover
