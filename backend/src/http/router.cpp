// Request dispatch. Storage trouble that may pass (a locked data file) is 503 so clients
// retry; anything else unexpected is 500 and logged without request data.
#include "http/router.hpp"

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "auth/caller.hpp"
#include "http/responses.hpp"
#include "json_text.hpp"
#include "log.hpp"
#include "request_target.hpp"
#include "rest/tables.hpp"
#include "rpc/procedures.hpp"
#include "rtc/ice_servers.hpp"
#include "wall_clock.hpp"

namespace kelto {
namespace http = boost::beast::http;
namespace json = boost::json;

namespace {
constexpr std::string_view kSchema = "radidezez";
constexpr std::string_view kObjectMime = "application/vnd.pgrst.object+json";

// The signed-in user behind the request ("" for nobody), or a 401, or a 403 for a banned one.
Result<std::string> identify(App& app, const HttpRequest& req) {
  // Three outcomes: an error for a token that is refused, "" when nobody is signed in, or a user
  // id. Callers have to test for the error first and then decide whether "" will do.
  Result<std::string> uid = caller_of(bearer_token(req[http::field::authorization]), app.settings);
  if (!uid || uid->empty()) return uid;
  // Looks up the user alone, with no address; dispatch() has already looked up the address alone.
  if (auto ban = app.bans.find(*uid, {}, unix_seconds_now())) return banned_error(*ban);
  return uid;
}

ApiError not_json() { return ApiError{415, "PGRST107", "Send the body as application/json", {}, {}}; }

ApiError need_user() {
  return ApiError{401, "42501", "permission denied: sign in first", {}, "Send a user access token as the bearer."};
}

Result<void> check_schema(const HttpRequest& req) {
  bool reading = req.method() == http::verb::get || req.method() == http::verb::head;
  // Reads are checked by Accept-Profile and all other methods by Content-Profile. A PATCH with
  // "Content-Profile: public" gets 406, while a missing header means the one schema there is.
  std::string_view profile = reading ? req["Accept-Profile"] : req["Content-Profile"];
  if (profile.empty() || profile == kSchema) return {};
  return ApiError{406, "PGRST106", "The schema must be one of the following: radidezez", {}, {}};
}

bool wants_single_object(const HttpRequest& req) {
  return req[http::field::accept].find(kObjectMime) != std::string_view::npos;
}

// ---- auth ----------------------------------------------------------------------------

HttpResponse sign_up(App& app, const HttpRequest& req, const std::string& client) {
  if (req.method() != http::verb::post) return auth_error(req, 405, "method_not_allowed", "Use POST");
  if (!has_json_content_type(req)) return auth_error(req, 415, "bad_content_type", not_json().message);
  // An empty body counts as {}, but the Content-Type check above applies to it all the same.
  auto body = req.body().empty() ? Result<json::object>(json::object{}) : parse_json_object(req.body());
  if (!body) return auth_error(req, 400, "bad_json", body.error().message);
  if (body->contains("email") || body->contains("phone") || body->contains("password"))
    return auth_error(req, 422, "signup_disabled", "Only anonymous sign-ins are enabled");
  auto now = RateLimiter::Clock::now();
  // Asked after the request has been validated, so a malformed sign-up never reaches the limiters.
  // The client's group goes first: once it is over its limit, || stops there and the budget, which
  // all clients share under one empty key, is not asked.
  if (!app.signup_limiter.allow(client_group(client), now) || !app.signup_budget.allow({}, now))
    return auth_error(req, 429, "over_request_rate_limit", "Request rate limit reached");
  TokenPair s = app.accounts.sign_up_anonymous(unix_seconds_now());
  return make_response(req, 200, session_json(s));
}

HttpResponse refresh_token(App& app, const HttpRequest& req, const RequestTarget& target) {
  if (req.method() != http::verb::post) return auth_error(req, 405, "method_not_allowed", "Use POST");
  // The grant type comes from the query string, the token itself from the JSON body.
  auto grant = target.param("grant_type");
  if (!grant || *grant != "refresh_token")
    return auth_error(req, 400, "unsupported_grant_type", "Only grant_type=refresh_token is supported");
  if (!has_json_content_type(req)) return auth_error(req, 415, "bad_content_type", not_json().message);
  auto body = parse_json_object(req.body());
  if (!body) return auth_error(req, 400, "bad_json", body.error().message);
  const json::value* token = body->if_contains("refresh_token");
  // The type is tested before as_string(), which throws on any other kind of value. A token of 256
  // characters still passes, one of 257 gets the same 400 as a missing one.
  if (!token || !token->is_string() || token->as_string().empty() || token->as_string().size() > 256)
    return auth_error(req, 400, "validation_failed", "refresh_token is required");
  Result<TokenPair> r = app.accounts.refresh(std::string(token->as_string()), unix_seconds_now());
  if (!r) return auth_error(req, r.error().status, r.error().code, r.error().message);
  // The ban can only be looked up after the refresh, because the user id is known from its result.
  // A banned user gets the 403 and not the new pair.
  if (auto ban = app.bans.find(r->user_id, {}, unix_seconds_now()))
    return auth_error(req, 403, "banned", banned_message(*ban));
  return make_response(req, 200, session_json(*r));
}

// ---- rest ----------------------------------------------------------------------------

HttpResponse rows_response(const HttpRequest& req, Result<std::string> r, bool single) {
  if (!r) return rest_error(req, r.error());
  // The rows arrive as finished JSON text and are sent as they are; `single` only picks the
  // matching Content-Type here, having already shaped the text in read_table().
  return make_response(req, 200, std::move(*r),
                       single ? "application/vnd.pgrst.object+json; charset=utf-8" : "application/json; charset=utf-8");
}

HttpResponse table_request(App& app, const HttpRequest& req, std::string_view table, const QueryParams& params) {
  // Decided before the caller is identified, so an unknown table is 404 even with a bad token. The
  // message quotes at most 63 characters of the name, which keeps a long path from being echoed
  // whole.
  if (!is_known_table(table) || table.size() > 63)
    return rest_error(req, ApiError{404,
                                    "PGRST205",
                                    "Could not find the table 'radidezez." + std::string(table.substr(0, 63)) +
                                        "' in the schema cache",
                                    {},
                                    {}});
  Result<std::string> uid = identify(app, req);
  if (!uid) return rest_error(req, uid.error());
  switch (req.method()) {
    case http::verb::get:
    // HEAD does the same read as GET, so its status and Content-Length agree; make_response() then
    // drops the body. Reading needs no signed-in user: read_table() gets "" as the user id.
    case http::verb::head: {
      bool single = wants_single_object(req);
      return rows_response(req, read_table(app.db, table, params, *uid, single), single);
    }
    case http::verb::patch:
      if (uid->empty()) return rest_error(req, need_user());
      if (!has_json_content_type(req)) return rest_error(req, not_json());
      if (auto r = update_table(app.db, table, params, req.body(), *uid); !r) return rest_error(req, r.error());
      return make_response(req, 204, {});
    // POST and DELETE end here for every table, although preflight() lists them: rows are changed
    // by PATCH or through the functions.
    default:
      return rest_error(req, permission_denied(table));
  }
}

HttpResponse rpc_request(App& app, const HttpRequest& req, std::string_view function) {
  if (req.method() != http::verb::post)
    return rest_error(req, ApiError{405, "PGRST101", "Only POST is allowed for these functions", {}, {}});
  Result<std::string> uid = identify(app, req);
  if (!uid) return rest_error(req, uid.error());
  if (uid->empty()) return rest_error(req, need_user());
  if (!has_json_content_type(req)) return rest_error(req, not_json());
  auto args = req.body().empty() ? Result<json::object>(json::object{}) : parse_json_object(req.body());
  if (!args) return rest_error(req, args.error());
  // Counted per user rather than per address, and only once the arguments have parsed, so a broken
  // body uses up no report.
  if (function == "report_player" && !app.report_limiter.allow(*uid, RateLimiter::Clock::now()))
    return rest_error(req, ApiError{429, "over_request_rate_limit", "Too many reports; try again later", {}, {}});
  auto r = call_procedure(app.db, function, *args, *uid, unix_millis_now());
  if (!r) return rest_error(req, r.error());
  // Two layers: !r above is a failed call, !*r a call that succeeded without a value and so gets
  // 204. Only **r is the JSON to send.
  if (!*r) return make_response(req, 204, {});
  return make_response(req, 200, json::serialize(**r));
}

// ---- voice ---------------------------------------------------------------------------

// Signed-in players only: a TURN credential is a relay's bandwidth.
HttpResponse ice_servers(App& app, const HttpRequest& req) {
  if (req.method() != http::verb::get) return rest_error(req, ApiError{405, "PGRST101", "Use GET", {}, {}});
  Result<std::string> uid = identify(app, req);
  if (!uid) return rest_error(req, uid.error());
  if (uid->empty()) return rest_error(req, need_user());
  HttpResponse res = make_response(req, 200, rtc::ice_servers_json(app.settings.ice, *uid, unix_seconds_now()));
  // The answer is made for this user at this moment, so no cache may keep it and hand it to
  // somebody else.
  res.set(http::field::cache_control, "no-store");
  return res;
}

// ---- health --------------------------------------------------------------------------

// For load balancers and monitors: no key needed, and nothing in it a stranger could use.
HttpResponse health(App& app, const HttpRequest& req) {
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return rest_error(req, ApiError{405, "PGRST101", "Use GET", {}, {}});
  const char* storage = "ok";
  try {
    // A DbError is caught here rather than in answer(), so that a monitor gets the status object
    // with its 503 instead of the general storage error.
    app.db.ping();
  } catch (const db::DbError& e) {
    storage = e.damaged() ? "damaged" : "unavailable";
    // Passing trouble such as a locked file is not logged, or each poll of a monitor would add a
    // line; damage_found() is told of every error.
    if (!e.transient()) log_line(std::string("storage error: ") + e.what());
    app.db.damage_found(e);
  }
  // Compared as a string_view, since == between two char pointers would compare addresses and not
  // text.
  const bool storage_ok = storage == std::string_view("ok");
  json::object o;
  o["status"] = storage_ok ? "ok" : "unavailable";
  o["version"] = KELTO_VERSION;
  o["storage"] = storage;
  HttpResponse res = make_response(req, storage_ok ? 200 : 503, json::serialize(o));
  res.set(http::field::cache_control, "no-store");
  return res;
}

// The order of the checks is the access policy. The health check and the site's files are answered
// before the key and the address ban; everything below needs a valid key and an address that is
// not banned. User tokens are checked later, by the handlers that need them. A new route belongs
// below the ban check unless it is meant to be public.
HttpResponse dispatch(App& app, const HttpRequest& req, const std::string& client) {
  // Taken from the raw target, because the error shape has to be known even when parsing fails.
  bool auth_path = req.target().starts_with("/auth/v1/");
  Result<RequestTarget> target = parse_request_target(req.target());
  if (!target) {
    if (auth_path) return auth_error(req, 400, "validation_failed", target.error().message);
    return rest_error(req, target.error());
  }
  std::string_view path = target->path;
  if (path == "/health") return health(app, req);
  // The site's files need no key: a browser opening the server's address has none yet.
  if (app.site) {
    // No file for this path means the request goes on to the API routes.
    if (auto file = app.site->answer(req, path)) return std::move(*file);
  }
  if (!has_publishable_key(req, *target, app.settings)) {
    if (auth_path) return auth_error(req, 401, "no_api_key", "Invalid API key");
    return rest_error(
        req, ApiError{401, "PGRST000", "Invalid API key", {}, "Send the publishable key in the apikey header."});
  }
  // A banned address is refused everything but the health check, a sign-up first of all.
  if (auto ban = app.bans.find({}, client, unix_seconds_now())) {
    if (auth_path) return auth_error(req, 403, "banned", banned_message(*ban));
    return rest_error(req, banned_error(*ban));
  }
  if (path == "/auth/v1/signup") return sign_up(app, req, client);
  if (path == "/auth/v1/token") return refresh_token(app, req, *target);
  if (path.starts_with("/rest/v1/")) {
    if (auto schema = check_schema(req); !schema) return rest_error(req, schema.error());
    // 9 is the length of "/rest/v1/" and 4 that of "rpc/": "/rest/v1/rpc/report_player" becomes
    // "rpc/report_player", then "report_player". Whatever does not start with "rpc/" is taken
    // whole as a table name.
    std::string_view rest = path.substr(9);
    if (rest.starts_with("rpc/")) return rpc_request(app, req, rest.substr(4));
    return table_request(app, req, rest, target->params);
  }
  if (path == "/rtc/v1/ice-servers") return ice_servers(app, req);
  // Without a broadcast handler installed the path falls through to the 404 at the end.
  if (path == "/realtime/v1/api/broadcast" && app.realtime.on_http_broadcast) {
    if (req.method() == http::verb::post && !has_json_content_type(req)) return rest_error(req, not_json());
    HttpResponse res = app.realtime.on_http_broadcast(req, client);
    // The handler's response does not come from make_response(), so the same finishing steps are
    // repeated here, again with the length computed before a HEAD loses its body.
    res.keep_alive(req.keep_alive());
    add_cors(res);
    res.prepare_payload();
    omit_body_for_head(req, res);
    return res;
  }
  if (auth_path) return auth_error(req, 404, "not_found", "Not found");
  return rest_error(req, ApiError{404, "PGRST404", "Not found", {}, {}});
}

// Runs the checks that need no storage, then turns exceptions from dispatch() into answers. The
// host comes first, so a misdirected request learns nothing else, not even from a preflight.
HttpResponse answer(App& app, const HttpRequest& req, const std::string& client) {
  bool auth_path = req.target().starts_with("/auth/");
  if (!host_allowed(req, app.settings.allowed_hosts)) {
    return auth_path ? auth_error(req, 421, "misdirected_request", misdirected_request().message)
                     : rest_error(req, misdirected_request());
  }
  // Answered before the key is checked, because browsers send a preflight without the apikey
  // header. OPTIONS therefore never reaches dispatch().
  if (req.method() == http::verb::options)
    return origin_allowed(req, app.settings.allowed_origins) ? preflight(req) : refused_preflight(req);
  if (from_foreign_origin(req, app.settings.allowed_origins)) {
    return auth_path ? auth_error(req, 403, "origin_not_allowed", foreign_origin().message)
                     : rest_error(req, foreign_origin());
  }
  try {
    return dispatch(app, req, client);
  } catch (const db::DbError& e) {
    // Every storage failure is answered 503: a busy file passes, and so may a full disk;
    // a 500 on a refresh would sign the client out for good.
    if (!e.transient()) log_line(std::string("storage error: ") + e.what());
    // Told of every storage error, passing or not, as in health().
    app.db.damage_found(e);
    HttpResponse res = auth_path
                           ? auth_error(req, 503, "service_unavailable", "The data store is busy; try again")
                           : rest_error(req, ApiError{503, "PGRST002", "The data store is busy; try again", {}, {}});
    res.set(http::field::retry_after, "1");
    return res;
  } catch (const std::exception& e) {
    // The text of the exception goes to the log only; the client sees just "Internal error" from
    // the return below, which is reached from this handler alone.
    log_line(std::string("internal error: ") + e.what());
  }
  return auth_path ? auth_error(req, 500, "unexpected_failure", "Internal error")
                   : rest_error(req, ApiError{500, "XX000", "Internal error", {}, {}});
}
}  // namespace

bool has_publishable_key(const HttpRequest& req, const RequestTarget& target, const Settings& settings) {
  std::string_view header = req["apikey"];
  // A header that is present decides alone: a wrong key there is not rescued by a right one in the
  // query.
  if (!header.empty()) return is_publishable_key(header, settings);
  // The query parameter matters for WebSockets, which HttpConnection::upgrade() checks with this
  // function too: a browser page cannot add headers of its own to the handshake.
  auto param = target.param("apikey");
  return param && is_publishable_key(*param, settings);
}

HttpResponse route(App& app, const HttpRequest& req, const std::string& client) {
  HttpResponse res = answer(app, req, client);
  // Applied in this one place to whatever answer() returns, errors and site files included, so
  // handlers can leave add_cors()'s "*" as it is.
  restrict_cors(req, res, app.settings.allowed_origins);
  return res;
}

}  // namespace kelto
