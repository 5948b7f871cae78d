// Access-token verification over arbitrary bytes with a fixed secret (seeds include tokens
// signed with it, so mutations explore the claims and signature checks past the shape test).
#include "auth/jwt.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view token(reinterpret_cast<const char*>(data), size);
  (void)kelto::looks_like_jwt(token);
  constexpr std::int64_t kNow = 1'700'000'000;
  auto claims = kelto::verify_access_token(token, "fuzzing-secret-fuzzing-secret-32b", kNow);
  if (claims && claims->exp <= kNow) __builtin_trap();  // an expired token never verifies
  return 0;
}
