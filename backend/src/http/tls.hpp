// The server's TLS certificate: a PEM chain and its private key, loaded into an OpenSSL
// context that offers TLS 1.2 and 1.3 only. reload() (on SIGHUP) builds a fresh context for
// the handshakes that follow; connections already open keep the one they started with, and
// a file that fails to load leaves the current certificate in place. Only the operators'
// server carries TLS; the launcher's backend is plain HTTP on loopback.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api_error.hpp"
#include "http/server.hpp"

namespace kelto {

class TlsCertificate {
 public:
  // Throws std::runtime_error naming the file and OpenSSL's reason when the pair cannot be used.
  TlsCertificate(std::filesystem::path cert_file, std::filesystem::path key_file);

  // Any thread: the context for a new handshake.
  std::shared_ptr<boost::asio::ssl::context> current() const;
  // Reads both files again; on failure keeps the current context and says why.
  Result<void> reload();

 private:
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;
  mutable std::mutex mutex_;
  std::shared_ptr<boost::asio::ssl::context> current_;
};

// Every connection starts with a TLS handshake under the certificate's current context; a
// WebSocket upgrade carries its TLS session over to the realtime rooms.
ConnectionStarter tls_connection_starter(const TlsCertificate& certificate);

}  // namespace kelto
