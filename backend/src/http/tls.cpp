// See tls.hpp.
#include "http/tls.hpp"

#include <openssl/ssl.h>

#include <boost/system/system_error.hpp>

#include <stdexcept>

namespace kelto {
namespace ssl = boost::asio::ssl;

namespace {

// Builds a complete context or throws, so a caller never holds one with only half of the pair.
std::shared_ptr<ssl::context> load(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ::SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_compression | ssl::context::single_dh_use);
  // Asio's error does not say which file failed, so each step adds the file's name to the reason.
  auto step = [](const std::filesystem::path& file, auto&& apply) {
    try {
      apply();
    } catch (const boost::system::system_error& e) {
      throw std::runtime_error("cannot use " + file.string() + ": " + e.code().message());
    }
  };
  // The certificate goes in before the key, which is compared with it on loading.
  step(cert_file, [&] { ctx->use_certificate_chain_file(cert_file.string()); });
  // Also refuses a key that does not belong to the certificate.
  step(key_file, [&] { ctx->use_private_key_file(key_file.string(), ssl::context::pem); });
  return ctx;
}

}  // namespace

TlsCertificate::TlsCertificate(std::filesystem::path cert_file, std::filesystem::path key_file)
    : cert_file_(std::move(cert_file)), key_file_(std::move(key_file)), current_(load(cert_file_, key_file_)) {}

// The returned pointer shares ownership, so a context replaced by reload() lives on until its last
// user lets go.
std::shared_ptr<ssl::context> TlsCertificate::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

Result<void> TlsCertificate::reload() {
  std::shared_ptr<ssl::context> fresh;
  try {
    // Files are read before the lock is taken, so handshakes asking for current() wait only for
    // the pointer swap.
    fresh = load(cert_file_, key_file_);
  } catch (const std::exception& e) {
    return ApiError{500, "tls_certificate", e.what(), {}, {}};
  }
  std::lock_guard lock(mutex_);
  current_ = std::move(fresh);
  return {};
}

}  // namespace kelto
