// Response builders shared by every route.
#include "http/responses.hpp"

#include "json_text.hpp"

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <cctype>

namespace kelto {
namespace http = boost::beast::http;
namespace json = boost::json;

// The order matters: prepare_payload() takes Content-Length from the body, so the body is set
// first, and only then may omit_body_for_head() drop it. A 500 with an empty body still gets a
// Content-Type; an empty 204 does not.
HttpResponse make_response(const HttpRequest& req, unsigned status, std::string body, std::string_view content_type) {
  HttpResponse res{static_cast<http::status>(status), req.version()};
  res.keep_alive(req.keep_alive());
  if (!body.empty() || status != 204) res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  add_cors(res);
  res.prepare_payload();
  omit_body_for_head(req, res);
  return res;
}

void omit_body_for_head(const HttpRequest& req, HttpResponse& res) {
  if (req.method() != http::verb::head) return;
  auto length = res.body().size();
  // The length is taken before clearing and written back after it: a HEAD whose GET would return
  // 120 bytes says Content-Length: 120 and sends none.
  res.body().clear();
  res.content_length(length);
}

HttpResponse rest_error(const HttpRequest& req, const ApiError& e) {
  json::object o;
  o["code"] = e.code;
  // Empty details or hint go out as JSON null rather than "", so all four keys are present in
  // every answer.
  o["details"] = e.details.empty() ? json::value(nullptr) : json::value(valid_utf8(e.details));
  o["hint"] = e.hint.empty() ? json::value(nullptr) : json::value(valid_utf8(e.hint));
  o["message"] = valid_utf8(e.message);
  return make_response(req, e.status, json::serialize(o));
}

HttpResponse auth_error(const HttpRequest& req, unsigned status, std::string_view error_code, std::string_view msg) {
  json::object o;
  // Here "code" is the HTTP status as a number and the textual code sits in "error_code"; in
  // rest_error() "code" is the text.
  o["code"] = status;
  o["error_code"] = error_code;
  o["msg"] = valid_utf8(msg);
  return make_response(req, status, json::serialize(o));
}

void add_cors(HttpResponse& res) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_expose_headers, "Content-Range, X-Supabase-Api-Version");
}

HttpResponse preflight(const HttpRequest& req) {
  HttpResponse res{http::status::no_content, req.version()};
  res.keep_alive(req.keep_alive());
  add_cors(res);
  res.set(http::field::access_control_allow_methods, "GET, HEAD, POST, PATCH, DELETE, OPTIONS");
  std::string_view asked = req[http::field::access_control_request_headers];
  // The browser's own list is echoed when it sends one, so a client library's new header needs no
  // change here; the fixed list serves only a request that names none.
  res.set(http::field::access_control_allow_headers,
          asked.empty() ? std::string_view{"apikey, authorization, content-type, accept-profile, content-profile, "
                                           "x-client-info, x-supabase-api-version"}
                        : asked);
  res.set(http::field::access_control_max_age, "86400");
  res.prepare_payload();
  return res;
}

bool origin_allowed(const HttpRequest& req, const std::vector<std::string>& allowed_origins) {
  if (allowed_origins.empty()) return true;
  // A missing Origin reads as "", which matches no listed origin. The comparison is exact, scheme
  // and port included.
  std::string_view origin = req[http::field::origin];
  return std::find(allowed_origins.begin(), allowed_origins.end(), origin) != allowed_origins.end();
}

void restrict_cors(const HttpRequest& req, HttpResponse& res, const std::vector<std::string>& allowed_origins) {
  if (allowed_origins.empty()) return;
  // Set before the branch, since the answer depends on Origin whether or not that origin is
  // allowed.
  res.set(http::field::vary, "Origin");
  if (origin_allowed(req, allowed_origins)) {
    res.set(http::field::access_control_allow_origin, req[http::field::origin]);
    return;
  }
  res.erase(http::field::access_control_allow_origin);
  res.erase(http::field::access_control_expose_headers);
}

bool from_foreign_origin(const HttpRequest& req, const std::vector<std::string>& allowed_origins) {
  // Presence is tested first because origin_allowed() would turn down a request without Origin;
  // clients that are not browsers send none and must pass.
  return req.find(http::field::origin) != req.end() && !origin_allowed(req, allowed_origins);
}

bool host_allowed(const HttpRequest& req, const std::vector<std::string>& allowed_hosts) {
  if (allowed_hosts.empty()) return true;
  std::string host(req[http::field::host]);
  // Only the request's side is lowered, so the entries of allowed_hosts have to be in lower case
  // to match.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(allowed_hosts.begin(), allowed_hosts.end(), [&](const std::string& allowed) {
    if (host == allowed) return true;
    // "name" also takes "name:<digits>"; the colons of a bracketed IPv6 address are no port.
    const auto bracket = allowed.rfind(']');
    // The search starts at the bracket: "[::1]" has no colon after it and so no port, while
    // "[::1]:80" has one and must match exactly.
    const bool has_port = allowed.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
    // The + 2 asks for a colon and at least one digit. With "play.test" (9 characters) allowed,
    // "play.test:8080" has its colon at index 9 and passes, while "play.test:" and
    // "play.test.other" fail.
    if (has_port || !host.starts_with(allowed) || host.size() < allowed.size() + 2 || host[allowed.size()] != ':')
      return false;
    return std::all_of(host.begin() + static_cast<std::ptrdiff_t>(allowed.size()) + 1, host.end(),
                       [](unsigned char c) { return std::isdigit(c); });
  });
}

ApiError foreign_origin() { return ApiError{403, "PGRST403", "This origin may not use the server", {}, {}}; }

ApiError misdirected_request() {
  return ApiError{421, "PGRST421", "This server does not answer to that host name", {}, {}};
}

bool has_json_content_type(const HttpRequest& req) {
  // Parameters are cut off first, so "Application/JSON ; charset=utf-8" becomes "application/json
  // " and the loop below then trims the blank. A missing header gives "", which is refused.
  std::string type(req[http::field::content_type].substr(0, req[http::field::content_type].find(';')));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

HttpResponse refused_preflight(const HttpRequest& req) {
  HttpResponse res{http::status::forbidden, req.version()};
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

}  // namespace kelto
