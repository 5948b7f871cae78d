// The platform parts of crypto.hpp from Windows' own CNG (bcrypt.dll): nothing to carry in
// the executable and no second library to keep up to date.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <stdexcept>

#include "crypto.hpp"

namespace kelto::crypto {

namespace {
// An algorithm provider is opened once and shared by every thread (CNG allows that for
// creating hashes); it lives for the whole run.
BCRYPT_ALG_HANDLE provider(LPCWSTR algorithm, bool keyed) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0)))
    throw std::runtime_error("CNG has no provider for a digest");
  return handle;
}

std::string run_hash(BCRYPT_ALG_HANDLE algorithm, std::size_t size, std::string_view key, std::string_view data) {
  std::string out(size, '\0');
  BCRYPT_HASH_HANDLE hash = nullptr;
  // CNG takes non-const pointers but reads only.
  auto* key_bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, key.empty() ? nullptr : key_bytes,
                                            static_cast<ULONG>(key.size()), 0));
  ok = ok && BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                           static_cast<ULONG>(data.size()), 0));
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(size), 0));
  if (hash) BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("CNG failed to hash");
  return out;
}
}  // namespace

std::string sha256(std::string_view data) {
  static const BCRYPT_ALG_HANDLE algorithm = provider(BCRYPT_SHA256_ALGORITHM, false);
  return run_hash(algorithm, 32, {}, data);
}

std::string sha1(std::string_view data) {
  static const BCRYPT_ALG_HANDLE algorithm = provider(BCRYPT_SHA1_ALGORITHM, false);
  return run_hash(algorithm, 20, {}, data);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  static const BCRYPT_ALG_HANDLE algorithm = provider(BCRYPT_SHA256_ALGORITHM, true);
  return run_hash(algorithm, 32, key, data);
}

std::string hmac_sha1(std::string_view key, std::string_view data) {
  static const BCRYPT_ALG_HANDLE algorithm = provider(BCRYPT_SHA1_ALGORITHM, true);
  return run_hash(algorithm, 20, key, data);
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the random number generator failed");
  return out;
}

}  // namespace kelto::crypto
