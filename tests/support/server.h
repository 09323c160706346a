#pragma once

// A local HTTPS server for tests: a certificate authority made at run time, a server certificate
// it signs for the names asked, and a cpp-httplib server on 127.0.0.1 that the test fills with
// routes. Nothing listens anywhere else.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A throw-away certificate authority.
class TestCa {
 public:
  explicit TestCa(const std::string& name = "Quorvel Test Root");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's certificate in PEM form.
  std::string pem() const;
  // Writes pem() to path and returns path.
  std::filesystem::path write_pem(const std::filesystem::path& path) const;
  // A new key and a certificate for the names (IP addresses or host names), signed by this
  // authority. The caller owns both.
  void issue(const std::vector<std::string>& names, X509** cert, EVP_PKEY** key) const;

 private:
  X509* cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;
};

// An HTTPS server on 127.0.0.1 and a free port, with a certificate from ca for names.
class HttpsServer {
 public:
  explicit HttpsServer(const TestCa& ca,
                       const std::vector<std::string>& names = {"127.0.0.1", "localhost"});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Add routes before start().
  httplib::Server& routes() { return *server_; }
  // Starts listening; returns once the server answers.
  void start();
  // Stops and waits for the server's thread (also done by the destructor).
  void stop();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path) const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// One request as a raw server saw it; header names in lower case.
struct RawRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
  std::string header(const std::string& name) const;
};

// What a raw server sends: bytes as they go on the wire, and where to break the connection off
// (npos: send everything and close properly).
struct RawResponse {
  std::string bytes;
  size_t cut_after = std::string::npos;
  // Sent in pieces of this many bytes with `pause` between them (0: all at once): a drip.
  size_t piece = 0;
  std::chrono::milliseconds pause{0};
  // How long the connection stays open after the last byte before it closes: a stall. The
  // server's stop or the client hanging up ends it early.
  std::chrono::milliseconds hold{0};
};

// A status line, headers and body; Content-Length is added unless leave_out_length, and
// "Connection: close" always.
std::string http_response(int status, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          bool leave_out_length = false);

// An HTTPS server on 127.0.0.1 that answers each request with exactly the bytes its handler
// gives, one connection at a time: for answers a friendly server library would not give (a 206
// that starts elsewhere, a stream broken off midway).
class RawHttpsServer {
 public:
  using Handler = std::function<RawResponse(const RawRequest&)>;
  RawHttpsServer(const TestCa& ca, Handler handler,
                 const std::vector<std::string>& names = {"127.0.0.1", "localhost"});
  ~RawHttpsServer();
  RawHttpsServer(const RawHttpsServer&) = delete;
  RawHttpsServer& operator=(const RawHttpsServer&) = delete;

  void start();
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Every request answered so far.
  std::vector<RawRequest> requests() const;

 private:
  void serve();
  void answer(int fd);

  Handler handler_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
};

}  // namespace testsupport
