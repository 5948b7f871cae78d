// Whole HTTP requests through the backend's router over a real SQLite file: request targets,
// query grammar, JSON bodies and their checks, procedure arguments and refresh tokens, as a
// client reaches them. The input is "METHOD\nTARGET\nAUTHORIZATION\nBODY"; the words USER_TOKEN
// and REFRESH_TOKEN are replaced by a live account's tokens so mutations get past the
// authentication checks into the handlers. Every answer must be a valid HTTP status with a
// JSON (or empty) body; 5xx means the server failed on input it should have refused.
#include "auth/rate_limiter.hpp"
#include "auth/sessions.hpp"
#include "config.hpp"
#include "db/sqlite_storage.hpp"
#include "http/router.hpp"

#include <boost/json/parse.hpp>

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

namespace http = boost::beast::http;

struct Backend {
  Backend()
      : settings(make_settings()),
        db(settings.database, 100),
        accounts(db, settings),
        limiter(1e9, 1e9),
        budget(1e9, 1e9) {
    user = accounts.sign_up_anonymous(1'700'000'000);
  }

  static kelto::Settings make_settings() {
    kelto::Settings s;
    char dir[] = "/tmp/kelto-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    s.database = (std::filesystem::path(dir) / "kelto.db").string();
    s.token_secret = "fuzzing-secret-fuzzing-secret-32b";
    return s;
  }

  kelto::Settings settings;
  kelto::db::SqliteStorage db;
  kelto::Accounts accounts;
  kelto::RateLimiter limiter;
  kelto::RateLimiter budget;
  kelto::BanList bans;
  kelto::RealtimeHook realtime;
  kelto::TokenPair user;
};

void replace_all(std::string& text, std::string_view word, const std::string& with) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + with.size())) {
    text.replace(at, word.size(), with);
  }
}

std::string_view next_line(std::string_view& in) {
  const std::size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Backend* backend = new Backend();  // one account and file for the whole run
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view method = next_line(in);
  const std::string_view target = next_line(in);
  std::string authorization(next_line(in));
  std::string body(in);
  replace_all(authorization, "USER_TOKEN", backend->user.access_token);
  replace_all(body, "REFRESH_TOKEN", backend->user.refresh_token);

  kelto::HttpRequest req;
  req.method_string(method);
  if (req.method() == http::verb::unknown) return 0;
  try {
    req.target(target);
  } catch (...) {
    return 0;  // Beast refuses targets the wire parser would never deliver
  }
  req.set("apikey", backend->settings.publishable_key);
  req.set("Accept-Profile", "radidezez");
  req.set("Content-Profile", "radidezez");
  req.set(http::field::content_type, "application/json");
  if (!authorization.empty()) req.set(http::field::authorization, authorization);
  req.body() = body;
  req.prepare_payload();

  kelto::App app{backend->settings, backend->db,      backend->accounts, backend->limiter,
                 backend->budget,   backend->limiter, backend->bans,     backend->realtime};
  kelto::HttpResponse res = kelto::route(app, req, "192.0.2.1");
  const unsigned status = res.result_int();
  boost::system::error_code ec;
  if (!res.body().empty()) (void)boost::json::parse(res.body(), ec);
  if (status < 200 || status >= 500 || ec) {
    std::fprintf(stderr, "answered %u: %s\n", status, res.body().c_str());
    __builtin_trap();
  }
  return 0;
}
