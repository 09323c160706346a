#pragma once

// The one TLS trust store of every outgoing HTTPS request: the root certificates that ship with
// the program (a PEM file), or the system's default roots when that list is missing or unusable.
// Built once, on the first request, and shared by every thread after that.

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace core::trust {

// A client's trust: the certificate store a server's chain must lead to. Peer and host-name
// verification are always on where it is applied.
class ClientContext {
 public:
  // Takes one reference of store.
  ClientContext(X509_STORE* store, bool carried, std::string bundle);
  ~ClientContext();
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;

  // True when only the carried list is trusted; false for the system's roots.
  bool carried() const { return carried_; }
  // The carried list's path (empty for the system's roots).
  const std::string& bundle() const { return bundle_; }
  // The store itself, still owned by the context.
  X509_STORE* store() const { return store_; }
  // A new reference of the store, for a TLS library that takes ownership (SSL_CTX_set_cert_store,
  // httplib's set_ca_cert_store).
  X509_STORE* store_ref() const;
  // Sets up a libcurl handle (a CURL*) to verify peer and host against this store.
  void apply(void* curl) const;

 private:
  X509_STORE* store_;
  bool carried_;
  std::string bundle_;
};

// The process-wide client context, built on the first call (thread-safe); the same object on
// every later call. Throws only when not even the system's roots can be had.
std::shared_ptr<const ClientContext> context();

// Where the carried list is looked for: "certs/cacert.pem" beside the program's executable.
std::string bundle_path();

namespace detail {
// A new context, from the carried list or the system's roots (logs which).
std::shared_ptr<const ClientContext> build();
// Looks for the carried list at path instead (none restores the default). For tests.
void set_bundle_path(std::optional<std::string> path);
// Forgets the built context, so the next context() builds again. For tests.
void reset();
// Called by context() when, about to store the context it built, it finds none stored yet (none:
// nothing is called). Lets a test widen the moment between finding the store empty and filling
// it. For tests.
void set_store_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace core::trust
