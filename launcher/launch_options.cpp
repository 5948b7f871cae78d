// Argument checks and the room page's backend constants.
#include "launch_options.hpp"

#include "network_address.hpp"

#include <algorithm>
#include <charconv>

namespace kd {
namespace {

constexpr std::string_view kUsage = "usage: kelto-dovi [--lan] [--server URL] [--key KEY]";
constexpr std::string_view kKeyPrefix = "sb_publishable_";
// The 15 characters of the prefix and the 31 that follow it.
constexpr std::size_t kKeyLength = 46;

// Spelled-out ASCII ranges keep the answer independent of the locale, and a byte above 127 is
// simply refused.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_host_char(char c) { return is_alnum(c) || c == '-' || c == '.'; }

// With '?' and '#' left out, an address carrying a query or a fragment is refused.
bool is_path_char(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '%';
}

// from_chars stops at the first character that is no digit, so the check on `end` refuses "80a"; a
// sign, an empty string or an overflowing number fails too, as do 0 and 65536.
bool is_port(std::string_view digits) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size() && value >= 1 &&
         value <= 65535;
}

}  // namespace

// Takes the address apart from the left: scheme, path, host, and what then remains of the
// authority must be a port or nothing. The scheme is matched in lower case only.
bool is_backend_address(std::string_view url) {
  bool secure = false;
  if (url.starts_with("https://")) {
    secure = true;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else {
    return false;
  }
  // Without a slash, find gives npos and substr takes all the rest: "localhost:54321/x" splits
  // into "localhost:54321" and "/x", "localhost" into itself and an empty path.
  const auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  if (!std::all_of(path.begin(), path.end(), is_path_char)) return false;

  std::string_view host;
  // Bracketed IPv6 comes first, since its own colons would mislead the split at the first colon
  // below.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
    // `host` holds at least "[]", so the subtraction cannot wrap; "[]" itself leaves `inside`
    // empty and is refused.
    const std::string_view inside = host.substr(1, host.size() - 2);
    const bool v6_chars = std::all_of(inside.begin(), inside.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
    if (inside.empty() || !v6_chars) return false;
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    authority.remove_prefix(host.size());
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) return false;
  }
  // Refuses "[::1]x", where no colon follows the bracket, and "localhost:", whose port is empty.
  if (!authority.empty() && !(authority.front() == ':' && is_port(authority.substr(1)))) return false;
  return secure || may_use_plain_http(host);
}

bool is_publishable_key(std::string_view key) {
  // The size is checked first, so stepping past the prefix stays within the key.
  return key.size() == kKeyLength && key.starts_with(kKeyPrefix) &&
         std::all_of(key.begin() + kKeyPrefix.size(), key.end(), [](char c) { return is_alnum(c) || c == '_'; });
}

std::variant<LaunchOptions, std::string> parse_launch_arguments(std::span<const std::string_view> args) {
  LaunchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (flag == "--lan") {
      if (options.lan) return "--lan is given twice\n" + std::string(kUsage);
      options.lan = true;
      continue;
    }
    // Points at the option the flag fills, so both flags share the checks below; null marks an
    // unknown flag.
    std::optional<std::string>* slot = flag == "--server" ? &options.server : flag == "--key" ? &options.key : nullptr;
    if (!slot) return "unknown argument \"" + std::string(flag) + "\"\n" + std::string(kUsage);
    if (*slot) return std::string(flag) + " is given twice\n" + std::string(kUsage);
    // The next argument is taken whatever it looks like: in "--server --lan", "--lan" becomes the
    // address and is refused after the loop.
    if (i + 1 == args.size()) return std::string(flag) + " needs a value\n" + std::string(kUsage);
    *slot = std::string(args[++i]);
  }
  // Checked once all arguments are read, so the order of the flags does not matter.
  if (options.lan && options.server) {
    return "refusing --lan with --server: the launcher shares the room of the backend it carries, and with "
           "--server it carries none";
  }
  if (options.server && !is_backend_address(*options.server)) {
    return "refusing --server \"" + *options.server +
           "\": the address must start with https://, or with http:// for this machine or the local network "
           "only (localhost, 127.x.x.x, [::1], 10.x.x.x, 172.16-31.x.x, 192.168.x.x, 169.254.x.x, fc00::/7, "
           "fe80::/10), and hold only a host, a port and a path";
  }
  if (options.key && !is_publishable_key(*options.key)) {
    return "refusing --key: a publishable key is \"sb_publishable_\" followed by 31 letters, digits or underscores";
  }
  return options;
}

// Works on a copy, so a missing constant never hands the caller a half-rewritten page; with
// neither option set the page comes back unchanged.
std::optional<std::string> point_page_at_backend(std::string_view page, const LaunchOptions& options) {
  std::string out(page);
  if (options.server && !replace_page_constant(out, "SB_URL", *options.server)) return std::nullopt;
  if (options.key && !replace_page_constant(out, "SB_KEY", *options.key)) return std::nullopt;
  return out;
}

}  // namespace kd
