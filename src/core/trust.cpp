#include "core/trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "core/log.h"

namespace core::trust {

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("core.trust");
  return l;
}

struct State {
  std::mutex mutex;
  std::shared_ptr<const ClientContext> context;
  std::optional<std::string> bundle_override;
  std::function<void()> store_hook;
};

State& state() {
  static State s;
  return s;
}

std::string openssl_errors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "no detail" : text;
}

// A store that trusts exactly the certificates of a PEM file. Throws when the file cannot be
// read or holds no certificate.
X509_STORE* store_from_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw std::runtime_error("the list " + std::filesystem::path(path).filename().string() +
                             " is missing");
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio)
    throw std::runtime_error("the list " + std::filesystem::path(path).filename().string() +
                             " cannot be read: " + openssl_errors());
  X509_STORE* store = X509_STORE_new();
  int count = 0;
  ERR_clear_error();
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++count;
    X509_free(cert);
  }
  // The loop ends at the first block that does not read. Only the end of the file ("no start
  // line": no further block) is a clean end; any other failure is a damaged block, and a list
  // read in part is not the list that was shipped.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM &&
                                       ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  if (!clean_end) {
    const std::string why = openssl_errors();
    X509_STORE_free(store);
    BIO_free(bio);
    throw std::runtime_error("the list " + std::filesystem::path(path).filename().string() +
                             " has a damaged block after " + std::to_string(count) +
                             " certificates: " + why);
  }
  ERR_clear_error();
  BIO_free(bio);
  if (count == 0) {
    X509_STORE_free(store);
    throw std::runtime_error("the list " + std::filesystem::path(path).filename().string() +
                             " holds no certificate");
  }
  return store;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* self = static_cast<const ClientContext*>(user);
  // The TLS context takes ownership of the reference it is given.
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), self->store_ref());
  return CURLE_OK;
}

std::string executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

}  // namespace

ClientContext::ClientContext(X509_STORE* store, bool carried, std::string bundle)
    : store_(store), carried_(carried), bundle_(std::move(bundle)) {}

ClientContext::~ClientContext() { X509_STORE_free(store_); }

X509_STORE* ClientContext::store_ref() const {
  X509_STORE_up_ref(store_);
  return store_;
}

void ClientContext::apply(void* handle) const {
  CURL* curl = static_cast<CURL*>(handle);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // No bundle of libcurl's own: the store below is the whole trust.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<ClientContext*>(this));
}

std::string bundle_path() {
  {
    std::lock_guard lock(state().mutex);
    if (state().bundle_override) return *state().bundle_override;
  }
  std::string dir = executable_dir();
  if (dir.empty()) return {};
  return (std::filesystem::path(dir) / "certs" / "cacert.pem").string();
}

std::shared_ptr<const ClientContext> context() {
  {
    std::lock_guard lock(state().mutex);
    if (state().context) return state().context;
  }
  // Built outside the lock: two first calls at once may both build, and the first stored wins.
  // The lock publishes the finished object to every other thread.
  std::shared_ptr<const ClientContext> built = detail::build();
  std::lock_guard lock(state().mutex);
  if (!state().context) {
    if (state().store_hook) state().store_hook();
    state().context = std::move(built);
  }
  return state().context;
}

namespace detail {

std::shared_ptr<const ClientContext> build() {
  std::string path;
  try {
    path = bundle_path();
    if (path.empty()) throw std::runtime_error("the program's folder cannot be found");
    X509_STORE* store = store_from_file(path);
    log().info("verifying certificates against our own list (%s)",
               std::filesystem::path(path).filename().string());
    return std::make_shared<const ClientContext>(store, true, path);
  } catch (const std::exception&) {
    // A warning that carries the failure's detail under it.
    log().log(core::log::Level::WARNING,
              "our certificate list is unusable, falling back to Windows'", {},
              core::log::describe(std::current_exception()));
  }
  X509_STORE* store = X509_STORE_new();
  if (!store || X509_STORE_set_default_paths(store) != 1) {
    if (store) X509_STORE_free(store);
    throw std::runtime_error("the system's certificate store cannot be used: " + openssl_errors());
  }
  return std::make_shared<const ClientContext>(store, false, std::string());
}

void set_bundle_path(std::optional<std::string> path) {
  std::lock_guard lock(state().mutex);
  state().bundle_override = std::move(path);
}

void reset() {
  std::lock_guard lock(state().mutex);
  state().context.reset();
}

void set_store_hook(std::function<void()> hook) {
  std::lock_guard lock(state().mutex);
  state().store_hook = std::move(hook);
}

}  // namespace detail

}  // namespace core::trust
