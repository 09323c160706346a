// The LAN announcement: its datagram, its timing, and the phone's search for it. Sending to the
// multicast group runs in a private network namespace of its own (loopback with multicast and a
// route for 224.0.0.0/4); elsewhere datagrams go to 127.0.0.1 only.

#include "core/discover.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/net.h"

namespace dc = core::discover;
namespace net = platform::net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A UDP socket on 127.0.0.1 and a port of the system's choosing, to catch datagrams.
struct Catcher {
  net::Socket sock = net::udp_socket();
  int port = 0;
  Catcher() {
    net::bind_any(sock.fd(), 0);
    port = net::local_address(sock.fd()).port;
  }
  std::optional<std::string> next(std::chrono::milliseconds wait) {
    char buf[4096];
    auto n = net::recv_from(sock.fd(), buf, sizeof buf, Clock::now() + wait, nullptr);
    if (!n) return std::nullopt;
    return std::string(buf, *n);
  }
};

// Sends one datagram from 127.0.0.1 (so the receiver sees that source address).
void send_udp(const std::string& payload, int port, const std::string& to = "127.0.0.1") {
  auto s = net::udp_socket();
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s.fd(), reinterpret_cast<sockaddr*>(&from), sizeof from);
  net::send_to(s.fd(), payload.data(), payload.size(), {to, port});
}

bool in_namespace() { return std::getenv("QUORVEL_NETNS") != nullptr; }

}  // namespace

TEST(Fingerprint, IsTheFirst16HexDigitsOfTheSha256) {
  std::string token = "0123456789abcdef0123456789abcdef";
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
  char want[17];
  for (int i = 0; i < 8; ++i) std::snprintf(want + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(dc::fingerprint(token), std::string(want, 16));
  EXPECT_EQ(dc::fingerprint(token), dc::fingerprint(token));
  EXPECT_NE(dc::fingerprint(token), dc::fingerprint("fedcba9876543210fedcba9876543210"));
}

TEST(Message, IsOrderedAsciiJsonWithoutTheSecret) {
  std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(dc::message(8765, token, "Front desk"), R"({"app": "Vessanto", "port": 8765, "fp": ")" +
                                                        dc::fingerprint(token) +
                                                        R"(", "name": "Front desk"})");
  auto m = dc::message(8765, token, "Caf\xc3\xa9 \xe0\xa6\xb0 \xf0\x9f\x93\xb7 \"q\"");
  EXPECT_NE(m.find(R"("name": "Caf\u00e9 \u09b0 \ud83d\udcf7 \"q\""})"), std::string::npos) << m;
  for (char c : m) EXPECT_TRUE(c >= 0x20 && c <= 0x7e);
  EXPECT_EQ(m.find(token), std::string::npos);
  auto host = nlohmann::json::parse(dc::message(1, token));
  EXPECT_EQ(host["name"], net::host_name());
}

TEST(Announce, FirstDatagramLeavesOnePeriodAfterTheStart) {
  Catcher c;
  dc::StopEvent stop;
  auto begun = Clock::now();
  std::thread t([&] { dc::announce(8765, "tok", stop, "127.0.0.1", c.port, 0.3, "PC"); });
  auto first = c.next(2s);
  auto at = Clock::now() - begun;
  auto second = c.next(2s);
  stop.set();
  t.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dc::message(8765, "tok", "PC"));
  EXPECT_GE(at, 280ms);
  EXPECT_EQ(second, first);
}

TEST(Announce, StoppingEarlySendsNothingAndEndsAtOnce) {
  Catcher c;
  dc::StopEvent stop;
  std::thread t([&] { dc::announce(8765, "tok", stop, "127.0.0.1", c.port, 3.0, "PC"); });
  std::this_thread::sleep_for(1s);
  auto begun = Clock::now();
  stop.set();
  t.join();
  EXPECT_LT(Clock::now() - begun, 200ms);
  EXPECT_FALSE(c.next(100ms));

  dc::StopEvent already;
  already.set();
  dc::announce(8765, "tok", already, "127.0.0.1", c.port, 0.05, "PC");
  EXPECT_FALSE(c.next(200ms));
}

TEST(Announce, FailedSendsAreSkipped) {
  // Sending to an address with no route fails every time; the announcer carries on quietly.
  dc::StopEvent stop;
  std::thread t([&] { dc::announce(8765, "tok", stop, "0.0.0.1", 9, 0.05, "PC"); });
  std::this_thread::sleep_for(300ms);
  stop.set();
  t.join();
}

// ------------------------------------------------------------------- inside the namespace

class InNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_namespace()) GTEST_SKIP() << "runs inside the private network (see Multicast)";
  }
};

TEST_F(InNamespace, ListenerFindsItsPcAndSkipsTheRest) {
  std::string fp = dc::fingerprint("mine");
  std::thread sender([&] {
    std::this_thread::sleep_for(200ms);
    int g = dc::PORT;
    send_udp("not json", g, std::string(dc::GROUP));
    send_udp("[1, 2]", g, std::string(dc::GROUP));
    send_udp(dc::message(1111, "other", "X"), g, std::string(dc::GROUP));
    send_udp(R"({"app": "Other", "port": 2222, "fp": ")" + fp + "\"}", g, std::string(dc::GROUP));
    send_udp(dc::message(8765, "mine", "PC"), g, std::string(dc::GROUP));
  });
  auto found = dc::listen_once(fp, 3.0);
  sender.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "127.0.0.1");
  EXPECT_EQ(found->second, 8765);
}

TEST_F(InNamespace, AnnouncerAndTwoListenersMeetOnTheGroup) {
  dc::StopEvent stop;
  std::thread a(
      [&] { dc::announce(4321, "secret", stop, std::string(dc::GROUP), dc::PORT, 0.2, "PC"); });
  std::optional<std::pair<std::string, int>> one, two;
  std::thread l1([&] { one = dc::listen_once(dc::fingerprint("secret"), 3.0); });
  std::thread l2([&] { two = dc::listen_once(dc::fingerprint("secret"), 3.0); });
  l1.join();
  l2.join();
  stop.set();
  a.join();
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ(one->second, 4321);
  EXPECT_EQ(two->second, 4321);
}

TEST_F(InNamespace, PortForms) {
  std::string fp = dc::fingerprint("mine");
  struct Case {
    std::string port;
    std::optional<int> want;
  };
  std::vector<Case> cases{{"8765", 8765},  {"8765.9", 8765}, {"\" 8765 \"", 8765},
                          {"\"87a\"", {}}, {"true", {}},     {"null", {}}};
  for (const auto& c : cases) {
    std::thread sender([&] {
      std::this_thread::sleep_for(150ms);
      send_udp(R"({"app": "Vessanto", "port": )" + c.port + R"(, "fp": ")" + fp + "\"}", dc::PORT,
               std::string(dc::GROUP));
    });
    auto found = dc::listen_once(fp, 1.5);
    sender.join();
    EXPECT_EQ(found ? std::optional<int>(found->second) : std::nullopt, c.want) << c.port;
  }
  // A matching announcement without a port ends the wait at once.
  std::thread sender([&] {
    std::this_thread::sleep_for(150ms);
    send_udp(R"({"app": "Vessanto", "fp": ")" + fp + "\"}", dc::PORT, std::string(dc::GROUP));
  });
  auto begun = Clock::now();
  EXPECT_FALSE(dc::listen_once(fp, 3.0));
  EXPECT_LT(Clock::now() - begun, 1s);
  sender.join();
}

TEST_F(InNamespace, TheWholeSearchEndsByTheTimeOut) {
  // Another PC keeps announcing; the search for ours still ends.
  dc::StopEvent stop;
  std::thread a(
      [&] { dc::announce(1, "theirs", stop, std::string(dc::GROUP), dc::PORT, 0.1, "X"); });
  auto begun = Clock::now();
  EXPECT_FALSE(dc::listen_once(dc::fingerprint("ours"), 1.0));
  auto took = Clock::now() - begun;
  stop.set();
  a.join();
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 1500ms);
}

// Runs the namespace tests above in a private network of their own, so the multicast never
// leaves this process's own loopback.
TEST(Multicast, InAPrivateNetwork) {
  if (in_namespace()) GTEST_SKIP() << "already inside";
  if (std::system("command -v unshare >/dev/null && command -v ip >/dev/null") != 0)
    GTEST_SKIP() << "unshare or ip is missing";
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string cmd =
      "unshare -rn sh -c 'ip link set lo up && ip link set lo multicast on && "
      "ip route add 224.0.0.0/4 dev lo' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0)
    GTEST_SKIP() << "no private network namespace here (unshare -rn refused)";
  std::string run =
      "QUORVEL_NETNS=1 unshare -rn sh -c 'ip link set lo up && ip link set lo multicast on && "
      "ip route add 224.0.0.0/4 dev lo && exec \"$0\" --gtest_filter=InNamespace.*' " +
      self;
  EXPECT_EQ(std::system(run.c_str()), 0);
}
