#include "support/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("cannot make a test key");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(const std::string& common_name, EVP_PKEY* key, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

bool is_ip(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

TestCa::TestCa(const std::string& name) {
  key_ = new_key();
  cert_ = new_cert(name, key_, 1);
  X509_set_issuer_name(cert_, X509_get_subject_name(cert_));
  add_ext(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert_, cert_, NID_subject_key_identifier, "hash");
  if (!X509_sign(cert_, key_, EVP_sha256())) throw std::runtime_error("cannot sign the test CA");
}

TestCa::~TestCa() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::string TestCa::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert_);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::filesystem::path TestCa::write_pem(const std::filesystem::path& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << pem();
  return path;
}

void TestCa::issue(const std::vector<std::string>& names, X509** cert, EVP_PKEY** key) const {
  static long serial = 100;
  *key = new_key();
  *cert = new_cert(names.empty() ? "server" : names.front(), *key, ++serial);
  X509_set_issuer_name(*cert, X509_get_subject_name(cert_));
  add_ext(*cert, cert_, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(*cert, cert_, NID_ext_key_usage, "serverAuth");
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (is_ip(n) ? "IP:" : "DNS:") + n;
  }
  if (!san.empty()) add_ext(*cert, cert_, NID_subject_alt_name, san.c_str());
  if (!X509_sign(*cert, key_, EVP_sha256()))
    throw std::runtime_error("cannot sign the test server's certificate");
}

HttpsServer::HttpsServer(const TestCa& ca, const std::vector<std::string>& names) {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  ca.issue(names, &cert, &key);
  server_ = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server_->is_valid()) throw std::runtime_error("the test HTTPS server cannot start");
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test HTTPS server cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void HttpsServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RawRequest::header(const std::string& name) const {
  std::string key = name;
  std::transform(key.begin(), key.end(), key.begin(), ::tolower);
  auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

std::string http_response(int status, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          bool leave_out_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (!leave_out_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out + body;
}

RawHttpsServer::RawHttpsServer(const TestCa& ca, Handler handler,
                               const std::vector<std::string>& names)
    : handler_(std::move(handler)) {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  ca.issue(names, &cert, &key);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  ssl_ctx_ = ctx;
}

RawHttpsServer::~RawHttpsServer() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void RawHttpsServer::start() {
  // A client that hangs up mid-answer must not end the test process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("the raw test server cannot listen on 127.0.0.1");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

void RawHttpsServer::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
}

std::string RawHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RawRequest> RawHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpsServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void RawHttpsServer::answer(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  RawRequest req;
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t a = first.find(' '), b = first.rfind(' ');
  if (a != std::string::npos && b > a) {
    req.method = first.substr(0, a);
    req.target = first.substr(a + 1, b - a - 1);
  }
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos || e == pos) break;
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    size_t v = line.find_first_not_of(' ', colon + 1);
    req.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  RawResponse res = handler_(req);
  size_t n = std::min(res.cut_after, res.bytes.size());
  size_t sent = 0;
  const size_t piece = res.piece > 0 ? std::min<size_t>(res.piece, 65536) : 65536;
  // Waits up to `span`, ending early when the server stops or the client hangs up.
  auto wait = [&](std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char probe;
        if (::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return !stopping_;
  };
  bool open = true;
  while (sent < n && open) {
    int w = SSL_write(ssl, res.bytes.data() + sent, static_cast<int>(std::min(n - sent, piece)));
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
    if (res.piece > 0 && sent < n) open = wait(res.pause);
  }
  if (open && res.hold.count() > 0) wait(res.hold);
  // A cut connection ends without the TLS close: the client sees the stream break off.
  if (res.cut_after == std::string::npos) SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace testsupport
