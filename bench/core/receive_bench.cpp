// The phone listener's hot paths on loopback: /ping on one keep-alive connection, a 12 MB upload
// end to end (and the part after the last byte, the server's own share), and /ping while a
// hundred slow senders hold connections open.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "core/codecs.h"
#include "core/receive.h"
#include "platform/net.h"
#include "support/raw_http.h"
#include "support/tempdir.h"

namespace rc = core::receive;
namespace net = platform::net;
using Clock = std::chrono::steady_clock;

namespace {

struct Running {
  testsupport::TempDir inbox;
  std::string phone = rc::new_token();
  std::unique_ptr<rc::Server> server;
  std::thread thread;
  int port = 0;
  Running() {
    rc::ServerOptions o;
    o.port = 0;
    o.host = "127.0.0.1";
    o.inbox = inbox.path();
    o.registry = std::make_shared<rc::Registry>(rc::new_token(), rc::DeviceTable{{phone, "Ann"}},
                                                rc::Registry::OnChange{}, false);
    server = rc::make_server(o);
    port = server->server_address().second;
    thread = std::thread([this] { server->serve_forever(); });
  }
  ~Running() {
    server->shutdown();
    thread.join();
  }
  std::string ping() const { return "GET /ping HTTP/1.1\r\nX-Token: " + phone + "\r\n\r\n"; }
};

void BM_PingKeepAlive(benchmark::State& state) {
  Running r;
  auto s = net::connect_tcp("127.0.0.1", r.port);
  std::string q = r.ping();
  for (auto _ : state) {
    testsupport::send_bytes(s.fd(), q);
    auto reply = testsupport::read_reply(s.fd());
    if (reply.status != 200) state.SkipWithError("no 200");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingKeepAlive)->UseRealTime();

void BM_Upload12MB(benchmark::State& state) {
  Running r;
  // A real JPEG (a small synthetic portrait) padded to 12 MB, as a large phone photo.
  cv::Mat img(600, 480, CV_8UC3, cv::Scalar(180, 150, 120));
  auto jpg = core::codecs::encode_jpeg(img);
  std::string body(jpg.begin(), jpg.end());
  body.resize(12 * 1000 * 1000, '\0');
  std::string head = "POST /photo HTTP/1.1\r\nX-Token: " + r.phone +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  double server_share = 0;
  auto s = net::connect_tcp("127.0.0.1", r.port);
  for (auto _ : state) {
    testsupport::send_bytes(s.fd(), head);
    testsupport::send_bytes(s.fd(), body);
    auto sent = Clock::now();
    auto reply = testsupport::read_reply(s.fd());
    server_share += std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (reply.status != 200) state.SkipWithError("no 200");
  }
  state.counters["after_last_byte_ms"] = server_share / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_Upload12MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// The server's own work on a 12 MB upload once its bytes are in: the picture check and the write
// into the inbox.
void BM_CheckAndStore12MB(benchmark::State& state) {
  testsupport::TempDir inbox;
  cv::Mat img(600, 480, CV_8UC3, cv::Scalar(180, 150, 120));
  auto body = core::codecs::encode_jpeg(img);
  body.resize(12 * 1000 * 1000, 0);
  for (auto _ : state) {
    auto probe = core::codecs::probe(body);
    benchmark::DoNotOptimize(probe);
    auto path = rc::save_photo(body, inbox.path());
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CheckAndStore12MB)->Unit(benchmark::kMillisecond);

void BM_PingWhileSlowSendersHold(benchmark::State& state) {
  Running r;
  std::vector<net::Socket> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(net::connect_tcp("127.0.0.1", r.port, "127.0.3." + std::to_string(i + 1)));
    testsupport::send_bytes(slow.back().fd(), "POST /photo HTTP/1.1\r\nX-To");
  }
  std::string q = r.ping();
  for (auto _ : state) {
    auto s = net::connect_tcp("127.0.0.1", r.port);
    testsupport::send_bytes(s.fd(), q);
    auto reply = testsupport::read_reply(s.fd());
    if (reply.status != 200) state.SkipWithError("no 200");
  }
}
BENCHMARK(BM_PingWhileSlowSendersHold)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
