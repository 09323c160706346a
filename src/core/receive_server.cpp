// The phone link's HTTP/1.1 listener: a reactor thread accepts connections and reads request
// heads from all of them at once (a slow sender holds a socket, never a thread), and a fixed pool
// of workers answers complete requests, reading bodies under deadlines. Keep-alive connections go
// back to the reactor after each answer below 400.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <system_error>

#include "core/ascii_json.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/http_head.h"
#include "core/log.h"
#include "core/receive.h"
#include "platform/net.h"

namespace core::receive {

namespace net = platform::net;
using Clock = net::Clock;
using core::http_head::Problem;

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("core.receive");
  return logger;
}

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

const char* reason(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-URI Too Long";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

// The Date header's form, in English whatever the locale.
std::string http_date() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time(nullptr);
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[g.tm_wday], g.tm_mday,
                months[g.tm_mon], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

// A connection is over: the sender went away, timed out, or the server is stopping.
struct ConnectionOver {};

}  // namespace

std::string route(std::string_view target) {
  auto q = target.find('?');
  std::string_view r = target.substr(0, q);
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  return r.empty() ? "/" : std::string(r);
}

namespace detail {

// What the reactor does with a connection it holds.
enum class Phase {
  head,     // waiting for a whole request head
  drain,    // reading `left` body bytes of a refused request, then sending `reply`
  linger,   // reading what still comes of a refused request of unknown length, then `reply`
  closing,  // the answer is out and our side shut: dropping what the sender still had in flight
};

struct Conn {
  net::Socket sock;
  std::string peer;
  int peer_port = 0;
  std::string buf;  // bytes received and not yet used
  Clock::time_point deadline;
  Phase phase = Phase::head;
  std::int64_t left = 0;  // drain: bytes still due; linger, closing: read budget
  int reads = 0;          // linger: receives so far
  std::string reply;      // drain, linger: the refusal to send once done
};

struct Job {
  std::unique_ptr<Conn> conn;
  core::http_head::Parsed parsed;
};

class ServerCore {
 public:
  net::Socket listen;
  net::Address bound;
  std::shared_ptr<Registry> registry;
  OnPhoto on_photo;
  OnPing on_ping;
  OnPair on_pair;

  mutable std::mutex names_lock;
  std::string pc_name;
  std::optional<std::filesystem::path> inbox;
  double head_seconds = HEAD_SECONDS;

  ServerCore() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~ServerCore() {
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  void serve_forever();
  void shutdown();

 private:
  // The reactor's side.
  void wake() {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }
  bool admit(const std::string& peer);
  void release(Conn& c);
  void dispatch(std::unique_ptr<Conn> c, core::http_head::Parsed parsed);
  // Looks at a connection's buffer: queues a complete (or broken) head; false while incomplete.
  bool try_head(std::unique_ptr<Conn>& c);
  void worker();

  // The request side.
  // After a request: the connection waits for the next head, closes, or was handed back for the
  // reactor to drain before it answers.
  enum class Next { keep, close, handed_off };
  Next handle(Conn& c, const core::http_head::Parsed& parsed);
  // The reactor's part of a connection that is not waiting for a head; false once it is over.
  bool step(Conn& c, bool readable);
  void to_closing(Conn& c);

  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<Conn>> returned_;
  std::map<std::string, int> per_address_;
  int total_ = 0;
  std::set<int> active_;
  bool stopping_ = false;
  bool serving_ = false;
  bool finished_ = false;

 public:
  // Refused credentials per address: times of the last refusals and the end of a lock-out.
  std::mutex refusals_lock;
  std::map<std::string, std::deque<double>> refusals;
  std::map<std::string, double> locked_until;
  bool locked_out(const std::string& peer);
  void note_refusal(const std::string& peer);
};

// ------------------------------------------------------------------------------ one exchange

namespace {

double now_seconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

class Exchange {
 public:
  Exchange(ServerCore& s, Conn& c, const core::http_head::Head& h) : srv(s), conn(c), head(h) {
    expect_continue = head.minor >= 1 && head.has_token("Expect", "100-continue");
  }

  ServerCore& srv;
  Conn& conn;
  const core::http_head::Head& head;
  std::string name = "a phone";
  bool close = false;         // the connection closes after this answer
  bool handed_off = false;    // the reactor drains, then sends the prepared refusal
  bool body_pending = false;  // a declared body has not been read
  bool expect_continue = false;
  bool continued = false;

  // Reads up to n body bytes (the buffer first); fewer only when the sender closed its side.
  // Each read waits at most 30 s and the whole at most `limit`.
  std::vector<std::uint8_t> read_body(std::int64_t n, Clock::time_point limit) {
    std::vector<std::uint8_t> body;
    // The buffer grows as bytes arrive: a declared size alone reserves little.
    body.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20)));
    std::int64_t left = n;
    std::size_t from_buf = static_cast<std::size_t>(std::min<std::int64_t>(left, conn.buf.size()));
    body.insert(body.end(), conn.buf.begin(), conn.buf.begin() + from_buf);
    conn.buf.erase(0, from_buf);
    left -= static_cast<std::int64_t>(from_buf);
    char chunk[65536];
    while (left > 0) {
      auto deadline = std::min(limit, Clock::now() + seconds(READ_SECONDS));
      std::size_t got = 0;
      auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof chunk));
      auto r = net::recv_some(conn.sock.fd(), chunk, want, deadline, &got);
      if (r == net::Read::timeout) throw std::system_error(ETIMEDOUT, std::generic_category());
      if (r == net::Read::closed) break;
      body.insert(body.end(), chunk, chunk + got);
      left -= static_cast<std::int64_t>(got);
    }
    body_pending = false;
    return body;
  }

  void send_continue() {
    if (!expect_continue || continued) return;
    continued = true;
    std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!net::send_all(conn.sock.fd(), line.data(), line.size(), Clock::now() + seconds(30)))
      throw std::system_error(ETIMEDOUT, std::generic_category());
  }

  // The whole answer as it goes on the wire; decides whether the connection stays open.
  std::string build(int code, const std::string& type, const std::string& payload) {
    bool keep = code < 400 && !close && !body_pending;
    bool wants_close = head.has_token("Connection", "close");
    bool old_keep = head.minor == 0 && head.has_token("Connection", "keep-alive");
    if (wants_close || (head.minor == 0 && !old_keep)) keep = false;
    std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason(code) + "\r\n";
    out += "Server: Vessanto\r\nDate: " + http_date() + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + std::to_string(payload.size()) + "\r\n";
    if (!keep && (code >= 400 || body_pending))
      out += "Connection: close\r\n";
    else if (keep && head.minor == 0)
      out += "Connection: keep-alive\r\n";
    out += "\r\n";
    out += payload;
    close = !keep;
    return out;
  }

  void send(int code, const std::string& type, const std::string& payload) {
    std::string out = build(code, type, payload);
    if (!net::send_all(conn.sock.fd(), out.data(), out.size(), Clock::now() + seconds(30)))
      throw std::system_error(ETIMEDOUT, std::generic_category());
  }

  void reply(int code, const core::ascii_json::Members& body) {
    send(code, "application/json", core::ascii_json::object(body));
  }

  // Refusal before the body was read: a declared body up to DRAIN_MAX is read and dropped, a
  // request of unknown length is lingered on (what arrives within 0.3 s, at most 16 reads), a
  // larger body is left unread; then the answer, which closes. The reading is the reactor's, so
  // a sender that trickles its refused body holds a socket and no worker.
  void refuse(int code, const std::string& error) {
    auto declared = core::http_head::declared_length(head);
    std::int64_t n = declared.value_or(-1);
    // A sender waiting for "100 Continue" sends no body before it: nothing to drain.
    if (expect_continue && !continued && n >= 0) n = DRAIN_MAX + 1;
    close = true;
    std::string out = build(code, "application/json", core::ascii_json::object({{"error", error}}));
    auto from_buf = std::min<std::int64_t>(std::max<std::int64_t>(n, 0),
                                           static_cast<std::int64_t>(conn.buf.size()));
    if (n > DRAIN_MAX || (n >= 0 && n == from_buf)) {
      conn.buf.erase(0, static_cast<std::size_t>(from_buf));
      if (!net::send_all(conn.sock.fd(), out.data(), out.size(), Clock::now() + seconds(30)))
        throw std::system_error(ETIMEDOUT, std::generic_category());
      return;
    }
    handed_off = true;
    conn.reply = std::move(out);
    if (n >= 0) {
      conn.buf.erase(0, static_cast<std::size_t>(from_buf));
      conn.phase = Phase::drain;
      conn.left = n - from_buf;
      conn.deadline = Clock::now() + seconds(srv.head_seconds);
    } else {
      conn.buf.clear();
      conn.phase = Phase::linger;
      conn.left = DRAIN_MAX;
      conn.reads = 0;
      conn.deadline = Clock::now() + seconds(0.3);
    }
  }

  bool locked_out() {
    if (!srv.locked_out(conn.peer)) return false;
    refuse(429, "too many tries; wait a minute");
    return true;
  }

  std::optional<std::string> device() {
    auto phone = srv.registry->name_for(head.find("X-Token") ? head.text("X-Token") : "");
    if (!phone) {
      srv.note_refusal(conn.peer);
      refuse(403, "bad token");
      return std::nullopt;
    }
    name = *phone;
    return phone;
  }

  std::string pc_name() {
    std::lock_guard g(srv.names_lock);
    return srv.pc_name;
  }

  template <class F, class... A>
  void call(const F& callback, const A&... args) {
    if (!callback) return;
    try {
      callback(args...);
    } catch (...) {
      log().exception("handling a photo from a phone failed");
    }
  }

  void ping() {
    if (locked_out() || !device()) return;
    call(srv.on_ping);
    reply(200, {{"app", std::string("Vessanto")}, {"device", name}, {"pc", pc_name()}});
  }

  void prove() {
    const std::string* nonce = head.find("X-Nonce");
    std::size_t length = nonce ? nonce->size() : 0;  // one byte, one character
    if (length < 16 || length > 64) return refuse(400, "bad nonce");
    if (locked_out()) return;
    std::string message = head.text("X-Nonce") + "|" + net::local_address(conn.sock.fd()).host;
    auto proof = srv.registry->proof(head.text("X-Id"), message);
    if (!proof) {
      srv.note_refusal(conn.peer);
      return refuse(403, "unknown phone");
    }
    reply(200, {{"proof", *proof}});
  }

  void pair() {
    if (locked_out()) return;
    auto& reg = *srv.registry;
    if (!reg.is_enroll(head.text("X-Token"))) {
      srv.note_refusal(conn.peer);
      return refuse(403, "bad enrollment code");
    }
    if (!reg.pairing())
      return refuse(403, "pairing is closed \u2014 open Phone\u2026 on the PC and scan its code");
    if (reg.devices().size() >= MAX_PHONES)
      return refuse(403, "too many phones are paired \u2014 remove one on the PC first");
    // The code is used up here, before the phone is stored: of two phones racing with one code,
    // the second hears that pairing is closed.
    if (!reg.claim_pairing())
      return refuse(403, "pairing is closed \u2014 open Phone\u2026 on the PC and scan its code");
    std::optional<std::string> device_name;
    if (head.find("X-Device")) device_name = head.text("X-Device");
    std::string label = safe_label(device_name);
    auto token = reg.enroll_device(label);
    if (!token) return refuse(403, "too many phones are paired \u2014 remove one on the PC first");
    call(srv.on_pair, label);
    reply(200, {{"token", *token}, {"name", label}, {"pc", pc_name()}});
  }

  void photo() {
    if (locked_out() || !device()) return;
    auto declared = core::http_head::declared_length(head);
    if (!declared) return refuse(411, "Content-Length required");
    if (*declared > MAX_BYTES)
      return refuse(413, "over " + std::to_string(MAX_BYTES / 1048576) + " MB");
    if (*declared <= 0) {
      close = true;
      return reply(400, {{"error", std::string("empty body")}});
    }
    send_continue();
    auto body = read_body(*declared, Clock::now() + seconds(BODY_SECONDS));
    if (static_cast<std::int64_t>(body.size()) < *declared) {
      close = true;
      return reply(400, {{"error", std::string("body shorter than declared")}});
    }
    try {
      auto probe = core::codecs::probe(body, "upload");
      if (static_cast<std::int64_t>(probe.size.width) * probe.size.height >
          core::codecs::MAX_PIXELS)
        throw core::codecs::DecodeError(core::codecs::DecodeError::Kind::too_large,
                                        "the picture is larger than the program opens");
    } catch (...) {
      log().exception("a phone sent something that is not an image");
      close = true;
      return reply(400, {{"error", std::string("not an image")}});
    }
    std::optional<std::filesystem::path> inbox;
    {
      std::lock_guard g(srv.names_lock);
      inbox = srv.inbox;
    }
    auto path = save_photo(body, inbox.value_or(std::filesystem::path()));
    std::optional<std::string> filename;
    if (head.find("X-Filename")) filename = head.text("X-Filename");
    call(srv.on_photo, path.string(), safe_name(filename), name);
    reply(200, {{"saved", path.filename().string()}});
  }

  void page_route() { send(200, "text/html; charset=utf-8", page()); }

  void run() {
    auto declared = core::http_head::declared_length(head);
    body_pending = head.find("Transfer-Encoding") || declared.value_or(0) > 0 ||
                   (!declared && head.find("Content-Length"));
    std::string r = route(head.target);
    if (head.method == "GET") {
      if (r == "/" || r == "/w") return page_route();
      if (r == "/prove") return prove();
      if (r == "/ping") return ping();
      return refuse(404, "no such route");
    }
    if (head.method == "POST") {
      if (r == "/pair") return pair();
      if (r == "/photo") return photo();
      return refuse(404, "no such route");
    }
    refuse(501, "unsupported method");
  }
};

}  // namespace

bool ServerCore::locked_out(const std::string& peer) {
  std::lock_guard g(refusals_lock);
  auto it = locked_until.find(peer);
  if (it == locked_until.end()) return false;
  if (now_seconds() < it->second) return true;
  locked_until.erase(it);
  return false;
}

void ServerCore::note_refusal(const std::string& peer) {
  std::lock_guard g(refusals_lock);
  double now = now_seconds();
  auto& times = refusals[peer];
  times.push_back(now);
  while (!times.empty() && now - times.front() > 60) times.pop_front();
  if (static_cast<int>(times.size()) >= REFUSALS_ALLOWED) {
    locked_until[peer] = now + 60;
    times.clear();
  }
  // Forget quiet addresses so the table stays small.
  if (refusals.size() > 4096) {
    for (auto i = refusals.begin(); i != refusals.end();)
      i = (i->second.empty() || now - i->second.back() > 60) ? refusals.erase(i) : std::next(i);
  }
}

ServerCore::Next ServerCore::handle(Conn& c, const core::http_head::Parsed& parsed) {
  Exchange x(*this, c, parsed.head);
  auto refuse_head = [&](int code, const char* text) {
    x.close = true;
    x.reply(code, {{"error", std::string(text)}});
    return Next::close;
  };
  switch (parsed.problem) {
    case Problem::none:
      break;
    case Problem::line_too_long:
      return refuse_head(414, "request line too long");
    case Problem::head_too_large:
      return refuse_head(431, "request head too large");
    case Problem::bad_version:
      return refuse_head(505, "unsupported HTTP version");
    default:
      return refuse_head(400, "bad request");
  }
  x.run();
  if (x.handed_off) return Next::handed_off;
  return x.close ? Next::close : Next::keep;
}

void ServerCore::to_closing(Conn& c) {
  // A lingering close: stop sending, then drop what the sender still had in flight for a moment,
  // so that closing with unread bytes does not reset the answer away.
  net::shutdown_write(c.sock.fd());
  c.phase = Phase::closing;
  c.left = DRAIN_MAX;
  c.buf.clear();
  c.deadline = Clock::now() + seconds(2);
}

bool ServerCore::step(Conn& c, bool readable) {
  auto now = Clock::now();
  bool finished = false;  // drain or linger done: send the answer
  if (readable) {
    char chunk[65536];
    std::size_t want = sizeof chunk;
    if (c.phase == Phase::drain)
      want = static_cast<std::size_t>(std::min<std::int64_t>(c.left, want));
    if (c.phase == Phase::linger)
      want = static_cast<std::size_t>(std::min<std::int64_t>(c.left, want));
    std::size_t got = 0;
    net::Read r;
    try {
      r = want ? net::recv_some(c.sock.fd(), chunk, want, now, &got) : net::Read::data;
    } catch (const std::system_error&) {
      return false;
    }
    if (r == net::Read::closed) {
      if (c.phase == Phase::closing) return false;
      finished = true;  // the sender has said all it will: answer now
    } else if (r == net::Read::data) {
      if (c.phase == Phase::drain) {
        c.left -= static_cast<std::int64_t>(got);
        finished = c.left <= 0;
      } else if (c.phase == Phase::linger) {
        c.left -= static_cast<std::int64_t>(sizeof chunk);
        ++c.reads;
        finished = c.left <= 0;
        c.deadline = now + seconds(0.3);
      } else {
        c.left -= static_cast<std::int64_t>(got);
        if (c.left <= 0) return false;
      }
    }
  } else if (c.deadline <= now) {
    if (c.phase == Phase::linger) {
      finished = true;  // quiet for 0.3 s
    } else {
      return false;  // a drain that stalled for 30 s, or the end of the closing time
    }
  }
  if (c.phase == Phase::drain && c.left <= 0) finished = true;
  if (!finished) return true;
  try {
    if (!net::send_all(c.sock.fd(), c.reply.data(), c.reply.size(), now + seconds(1))) return false;
  } catch (const std::system_error&) {
    return false;
  }
  c.reply.clear();
  to_closing(c);
  return true;
}

// -------------------------------------------------------------------------- reactor, workers

bool ServerCore::admit(const std::string& peer) {
  std::lock_guard g(mu_);
  int& n = per_address_[peer];
  if (n >= PER_ADDRESS || total_ >= MAX_CONNECTIONS) {
    if (n == 0) per_address_.erase(peer);
    return false;
  }
  ++n;
  ++total_;
  return true;
}

void ServerCore::release(Conn& c) {
  {
    std::lock_guard g(mu_);
    auto it = per_address_.find(c.peer);
    if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
    --total_;
  }
  c.sock.close();
}

void ServerCore::dispatch(std::unique_ptr<Conn> c, core::http_head::Parsed parsed) {
  {
    std::lock_guard g(mu_);
    jobs_.push_back(Job{std::move(c), std::move(parsed)});
  }
  work_cv_.notify_one();
}

bool ServerCore::try_head(std::unique_ptr<Conn>& c) {
  auto parsed = core::http_head::parse(c->buf);
  if (parsed.problem == Problem::incomplete) return false;
  c->buf.erase(0, parsed.consumed);
  dispatch(std::move(c), std::move(parsed));
  return true;
}

void ServerCore::worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock g(mu_);
      work_cv_.wait(g, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      active_.insert(job.conn->sock.fd());
    }
    std::optional<Next> next;
    auto report = [&](const char* what) {
      std::cerr << "----------------------------------------\n"
                << "Exception occurred during processing of request from ('" << job.conn->peer
                << "', " << job.conn->peer_port << ")\n"
                << what << "\n----------------------------------------\n";
    };
    try {
      next = handle(*job.conn, job.parsed);
    } catch (const std::system_error& e) {
      if (!net::is_connection_error(e.code().value())) report(e.what());
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown failure");
    }
    if (next == Next::close) to_closing(*job.conn);
    {
      std::lock_guard g(mu_);
      active_.erase(job.conn->sock.fd());
      if (next && !stopping_) {
        if (next == Next::keep) {
          job.conn->phase = Phase::head;
          job.conn->deadline = Clock::now() + seconds(head_seconds);
        }
        returned_.push_back(std::move(job.conn));
      }
    }
    if (job.conn)
      release(*job.conn);
    else
      wake();
  }
}

void ServerCore::serve_forever() {
  {
    std::lock_guard g(mu_);
    if (stopping_ || serving_) {
      finished_ = true;
      done_cv_.notify_all();
      return;
    }
    serving_ = true;
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < WORKERS; ++i) workers.emplace_back([this] { worker(); });
  std::vector<std::unique_ptr<Conn>> waiting;
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard g(mu_);
      if (stopping_) break;
      for (auto& c : returned_) waiting.push_back(std::move(c));
      returned_.clear();
    }
    // Pipelined bytes may already hold the next head.
    for (auto& c : waiting)
      if (c && c->phase == Phase::head && !c->buf.empty()) try_head(c);
    std::erase(waiting, nullptr);

    auto now = Clock::now();
    for (auto& c : waiting) {
      if (c->deadline > now) continue;
      // No whole head in time: closed quietly. Other phases know their own ends.
      if (c->phase == Phase::head || !step(*c, false)) {
        release(*c);
        c.reset();
      }
    }
    std::erase(waiting, nullptr);

    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listen.fd(), POLLIN, 0});
    auto next = now + seconds(head_seconds);
    for (auto& c : waiting) {
      fds.push_back({c->sock.fd(), POLLIN, 0});
      next = std::min(next, c->deadline);
    }
    int wait_ms = static_cast<int>(
        std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[0].revents) {
      char drain[256];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      for (int k = 0; k < 64; ++k) {
        net::Address peer;
        net::Socket s = net::accept_connection(listen.fd(), &peer);
        if (!s.valid()) break;
        if (!admit(peer.host)) continue;  // too many from there: closed at once
        auto c = std::make_unique<Conn>();
        c->sock = std::move(s);
        c->peer = peer.host;
        c->peer_port = peer.port;
        c->deadline = Clock::now() + seconds(head_seconds);
        waiting.push_back(std::move(c));
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto& c = waiting[i - 2];
      if (c->phase != Phase::head) {
        if (!step(*c, true)) {
          release(*c);
          c.reset();
        }
        continue;
      }
      char chunk[8192];
      std::size_t got = 0;
      net::Read r;
      try {
        r = net::recv_some(c->sock.fd(), chunk, sizeof chunk, Clock::now(), &got);
      } catch (const std::system_error&) {
        r = net::Read::closed;
      }
      if (r == net::Read::timeout) continue;
      if (r == net::Read::closed) {
        release(*c);
        c.reset();
        continue;
      }
      c->buf.append(chunk, got);
      try_head(c);
    }
    std::erase(waiting, nullptr);
  }
  // Stopping: wake every worker, shut the connections they hold, join them.
  {
    std::lock_guard g(mu_);
    stopping_ = true;
    for (int fd : active_) net::shutdown_both(fd);
  }
  work_cv_.notify_all();
  for (auto& t : workers) t.join();
  for (auto& c : waiting) release(*c);
  {
    std::lock_guard g(mu_);
    for (auto& job : jobs_) job.conn->sock.close();
    jobs_.clear();
    for (auto& c : returned_) c->sock.close();
    returned_.clear();
    finished_ = true;
  }
  done_cv_.notify_all();
}

void ServerCore::shutdown() {
  std::unique_lock g(mu_);
  stopping_ = true;
  for (int fd : active_) net::shutdown_both(fd);
  work_cv_.notify_all();
  wake();
  if (!serving_) return;  // serve_forever, when it begins, ends at once
  done_cv_.wait(g, [&] { return finished_; });
}

}  // namespace detail

// ----------------------------------------------------------------------------------- Server

Server::Server(std::unique_ptr<detail::ServerCore> core) : core_(std::move(core)) {}

Server::~Server() {
  shutdown();
  server_close();
}

void Server::serve_forever() { core_->serve_forever(); }
void Server::shutdown() { core_->shutdown(); }
void Server::server_close() { core_->listen.close(); }

std::pair<std::string, int> Server::server_address() const {
  return {core_->bound.host, core_->bound.port};
}

std::shared_ptr<Registry> Server::registry() const { return core_->registry; }

std::string Server::pc_name() const {
  std::lock_guard g(core_->names_lock);
  return core_->pc_name;
}

void Server::set_pc_name(const std::string& name) {
  std::lock_guard g(core_->names_lock);
  core_->pc_name = name;
}

std::optional<std::filesystem::path> Server::inbox() const {
  std::lock_guard g(core_->names_lock);
  return core_->inbox;
}

void Server::set_inbox(std::optional<std::filesystem::path> folder) {
  std::lock_guard g(core_->names_lock);
  core_->inbox = std::move(folder);
}

std::unique_ptr<Server> make_server(ServerOptions o) {
  auto core = std::make_unique<detail::ServerCore>();
  if (o.registry) {
    core->registry = o.registry;
  } else {
    bool has_token = o.token && !o.token->empty();
    DeviceTable table;
    if (has_token) table.emplace_back(*o.token, "a phone");
    std::string enroll = has_token ? *o.token : new_token();
    core->registry = std::make_shared<Registry>(enroll, table, Registry::OnChange{}, false);
    core->registry->open_pairing(enroll);
  }
  try {
    core->listen = net::listen_tcp(o.host, o.port);
  } catch (const std::system_error&) {
    try {
      core->listen = net::listen_tcp(o.host, 0);
    } catch (const std::system_error& e) {
      core::errors::OSError::raise(e.code().value());
    }
  }
  core->bound = net::local_address(core->listen.fd());
  core->on_photo = std::move(o.on_photo);
  core->on_ping = std::move(o.on_ping);
  core->on_pair = std::move(o.on_pair);
  core->pc_name = o.pc_name && !o.pc_name->empty() ? *o.pc_name : net::host_name();
  core->inbox = std::move(o.inbox);
  core->head_seconds = o.head_seconds;
  return std::unique_ptr<Server>(new Server(std::move(core)));
}

void serve(ServerOptions options, const std::function<void(Server&)>& started) {
  auto server = make_server(std::move(options));
  if (started) started(*server);
  server->serve_forever();
}

}  // namespace core::receive
