// Request dispatch. Storage trouble that may pass (a locked data file) is 503 so clients
// retry; anything else unexpected is 500 and logged without request data.
#include "http/router.hpp"

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <chrono>

#include "auth/crypto.hpp"
#include "auth/jwt.hpp"
#include "http/responses.hpp"
#include "log.hpp"
#include "rest/query.hpp"
#include "rest/tables.hpp"
#include "rpc/procedures.hpp"

namespace kelto {
namespace http = boost::beast::http;
namespace json = boost::json;

namespace {
constexpr std::string_view kSchema = "radidezez";
constexpr std::string_view kObjectMime = "application/vnd.pgrst.object+json";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Target {
  std::string_view path;
  std::string_view query;
};

Target split_target(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string_view bearer(const HttpRequest& req) {
  std::string_view auth = req[http::field::authorization];
  if (auth.size() > 7 && (auth.substr(0, 7) == "Bearer " || auth.substr(0, 7) == "bearer ")) return auth.substr(7);
  return {};
}

// The signed-in user behind the request: uid empty for none (no token, or the bearer is the
// key itself), or an error for a token that is a JWT but not a valid one of ours.
struct Caller {
  std::string uid;
  std::optional<ApiError> error;
};

Caller identify(const HttpRequest& req, const Settings& settings) {
  Caller out;
  std::string_view token = bearer(req);
  if (token.empty() || token == settings.publishable_key || !looks_like_jwt(token)) return out;
  TokenCheck check = verify_access_token(token, settings.token_secret, unix_now());
  if (!check) {
    bool expired = check.error == TokenError::expired;
    out.error =
        ApiError{401, expired ? "PGRST303" : "PGRST301", expired ? "JWT expired" : describe(check.error), {}, {}};
    return out;
  }
  if (check.claims->role != "authenticated") {
    out.error = ApiError{401, "PGRST301", "the token's role is not accepted here", {}, {}};
    return out;
  }
  out.uid = std::move(check.claims->sub);
  return out;
}

ApiError need_user() {
  return ApiError{401, "42501", "permission denied: sign in first", {}, "Send a user access token as the bearer."};
}

std::optional<ApiError> check_schema(const HttpRequest& req) {
  bool reading = req.method() == http::verb::get || req.method() == http::verb::head;
  std::string_view profile = reading ? req["Accept-Profile"] : req["Content-Profile"];
  if (profile.empty() || profile == kSchema) return std::nullopt;
  return ApiError{406, "PGRST106", "The schema must be one of the following: radidezez", {}, {}};
}

bool wants_single_object(const HttpRequest& req) {
  return req[http::field::accept].find(kObjectMime) != std::string_view::npos;
}

std::optional<json::object> json_object_body(const HttpRequest& req) {
  boost::system::error_code ec;
  json::value v = json::parse(req.body(), ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// ---- auth ----------------------------------------------------------------------------

HttpResponse sign_up(App& app, const HttpRequest& req, const std::string& client) {
  if (req.method() != http::verb::post) return auth_error(req, 405, "method_not_allowed", "Use POST");
  auto body = req.body().empty() ? std::optional<json::object>(json::object{}) : json_object_body(req);
  if (!body) return auth_error(req, 400, "bad_json", "Could not parse request body as JSON");
  if (body->contains("email") || body->contains("phone") || body->contains("password"))
    return auth_error(req, 422, "signup_disabled", "Only anonymous sign-ins are enabled");
  if (!app.signup_limiter.allow(client, RateLimiter::Clock::now()))
    return auth_error(req, 429, "over_request_rate_limit", "Request rate limit reached");
  Session s = app.accounts.sign_up_anonymous(unix_now());
  return make_response(req, 200, session_json(s));
}

HttpResponse refresh_token(App& app, const HttpRequest& req, std::string_view query) {
  if (req.method() != http::verb::post) return auth_error(req, 405, "method_not_allowed", "Use POST");
  auto grant = query_param(query, "grant_type");
  if (!grant || *grant != "refresh_token")
    return auth_error(req, 400, "unsupported_grant_type", "Only grant_type=refresh_token is supported");
  auto body = json_object_body(req);
  if (!body) return auth_error(req, 400, "bad_json", "Could not parse request body as JSON");
  const json::value* token = body->if_contains("refresh_token");
  if (!token || !token->is_string() || token->as_string().empty() || token->as_string().size() > 256)
    return auth_error(req, 400, "validation_failed", "refresh_token is required");
  RefreshResult r = app.accounts.refresh(std::string(token->as_string()), unix_now());
  switch (r.failure) {
    case RefreshFailure::not_found:
      return auth_error(req, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    case RefreshFailure::already_used:
      return auth_error(req, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    case RefreshFailure::none:
      break;
  }
  return make_response(req, 200, session_json(*r.session));
}

// ---- rest ----------------------------------------------------------------------------

HttpResponse rest_result(const HttpRequest& req, RestResult r, bool single) {
  if (r.error) return rest_error(req, *r.error);
  if (r.status == 204) return make_response(req, 204, {});
  HttpResponse res =
      make_response(req, r.status, std::move(r.body),
                    single ? "application/vnd.pgrst.object+json; charset=utf-8" : "application/json; charset=utf-8");
  if (req.method() == http::verb::head) {
    auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
  }
  return res;
}

HttpResponse table_request(App& app, const HttpRequest& req, std::string_view table, std::string_view query) {
  if (!is_known_table(table) || table.size() > 63)
    return rest_error(req, ApiError{404,
                                    "PGRST205",
                                    "Could not find the table 'radidezez." + std::string(table.substr(0, 63)) +
                                        "' in the schema cache",
                                    {},
                                    {}});
  Caller caller = identify(req, app.settings);
  if (caller.error) return rest_error(req, *caller.error);
  switch (req.method()) {
    case http::verb::get:
    case http::verb::head: {
      bool single = wants_single_object(req);
      return rest_result(req, read_table(app.db, table, query, caller.uid, single), single);
    }
    case http::verb::patch:
      if (caller.uid.empty()) return rest_error(req, need_user());
      return rest_result(req, update_table(app.db, table, query, req.body(), caller.uid), false);
    default:
      return rest_error(req, permission_denied(table));
  }
}

HttpResponse rpc_request(App& app, const HttpRequest& req, std::string_view function) {
  if (req.method() != http::verb::post)
    return rest_error(req, ApiError{405, "PGRST101", "Only POST is allowed for these functions", {}, {}});
  Caller caller = identify(req, app.settings);
  if (caller.error) return rest_error(req, *caller.error);
  if (caller.uid.empty()) return rest_error(req, need_user());
  auto args = req.body().empty() ? std::optional<json::object>(json::object{}) : json_object_body(req);
  if (!args)
    return rest_error(
        req,
        ApiError{400, "PGRST102", "Empty or invalid json", "the body must be a JSON object of named arguments", {}});
  ProcedureResult r = call_procedure(app.db, function, *args, caller.uid, unix_now_ms());
  if (r.error) return rest_error(req, *r.error);
  if (!r.value) return make_response(req, 204, {});
  return make_response(req, 200, json::serialize(*r.value));
}

HttpResponse dispatch(App& app, const HttpRequest& req, const std::string& client) {
  auto [path, query] = split_target(req.target());
  bool auth_path = path.starts_with("/auth/v1/");
  if (!has_publishable_key(req, app.settings)) {
    if (auth_path) return auth_error(req, 401, "no_api_key", "Invalid API key");
    return rest_error(
        req, ApiError{401, "PGRST000", "Invalid API key", {}, "Send the publishable key in the apikey header."});
  }
  if (path == "/auth/v1/signup") return sign_up(app, req, client);
  if (path == "/auth/v1/token") return refresh_token(app, req, query);
  if (path.starts_with("/rest/v1/")) {
    if (auto e = check_schema(req)) return rest_error(req, *e);
    std::string_view rest = path.substr(9);
    if (rest.starts_with("rpc/")) return rpc_request(app, req, rest.substr(4));
    return table_request(app, req, rest, query);
  }
  if (path == "/realtime/v1/api/broadcast" && app.realtime.on_http_broadcast) {
    HttpResponse res = app.realtime.on_http_broadcast(req, client);
    res.keep_alive(req.keep_alive());
    add_cors(res);
    res.prepare_payload();
    return res;
  }
  if (auth_path) return auth_error(req, 404, "not_found", "Not found");
  return rest_error(req, ApiError{404, "PGRST404", "Not found", {}, {}});
}
}  // namespace

bool has_publishable_key(const HttpRequest& req, const Settings& settings) {
  std::string_view header = req["apikey"];
  if (!header.empty()) return crypto::equal_constant_time(header, settings.publishable_key);
  auto param = query_param(split_target(req.target()).query, "apikey");
  return param && crypto::equal_constant_time(*param, settings.publishable_key);
}

bool is_websocket_path(const HttpRequest& req) { return split_target(req.target()).path == "/realtime/v1/websocket"; }

HttpResponse route(App& app, const HttpRequest& req, const std::string& client) {
  if (req.method() == http::verb::options) return preflight(req);
  bool auth_path = req.target().starts_with("/auth/");
  try {
    return dispatch(app, req, client);
  } catch (const db::DbError& e) {
    // Every storage failure is answered 503: a busy file passes, and so may a full disk;
    // a 500 on a refresh would sign the client out for good.
    if (!e.transient()) log_line(std::string("storage error: ") + e.what());
    HttpResponse res = auth_path
                           ? auth_error(req, 503, "service_unavailable", "The data store is busy; try again")
                           : rest_error(req, ApiError{503, "PGRST002", "The data store is busy; try again", {}, {}});
    res.set(http::field::retry_after, "1");
    return res;
  } catch (const std::exception& e) {
    log_line(std::string("internal error: ") + e.what());
  }
  return auth_path ? auth_error(req, 500, "unexpected_failure", "Internal error")
                   : rest_error(req, ApiError{500, "XX000", "Internal error", {}, {}});
}

}  // namespace kelto
