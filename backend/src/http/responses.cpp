// Response builders shared by every route.
#include "http/responses.hpp"

#include "json_text.hpp"

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>

namespace kelto {
namespace http = boost::beast::http;
namespace json = boost::json;

// The version and keep-alive come from the request, so the connection knows from the response
// alone whether to read on. The body must be in place before prepare_payload(), which derives
// Content-Length from it, and the HEAD step must come last.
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
  // The size is taken before the body goes: a 120-byte body leaves Content-Length: 120 and no
  // bytes. Calling prepare_payload() after this would reset the length to 0.
  auto length = res.body().size();
  res.body().clear();
  res.content_length(length);
}

HttpResponse rest_error(const HttpRequest& req, const ApiError& e) {
  json::object o;
  o["code"] = e.code;
  // Empty details and hints are sent as null, so the object has the same four keys for every
  // error.
  o["details"] = e.details.empty() ? json::value(nullptr) : json::value(valid_utf8(e.details));
  o["hint"] = e.hint.empty() ? json::value(nullptr) : json::value(valid_utf8(e.hint));
  o["message"] = valid_utf8(e.message);
  return make_response(req, e.status, json::serialize(o));
}

HttpResponse auth_error(const HttpRequest& req, unsigned status, std::string_view error_code, std::string_view msg) {
  json::object o;
  // A number here, the HTTP status; in rest_error() "code" is a string.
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
  // The headers the browser asks for are echoed back, so a new client header needs no change here;
  // the fixed list serves requests that name none.
  std::string_view asked = req[http::field::access_control_request_headers];
  res.set(http::field::access_control_allow_headers,
          asked.empty() ? std::string_view{"apikey, authorization, content-type, accept-profile, content-profile, "
                                           "x-client-info, x-supabase-api-version"}
                        : asked);
  // In seconds: 24 hours.
  res.set(http::field::access_control_max_age, "86400");
  res.prepare_payload();
  return res;
}

// The match is exact, scheme and port included. A request without Origin compares as an empty
// string, so a non-empty list normally refuses it.
bool origin_allowed(const HttpRequest& req, const std::vector<std::string>& allowed_origins) {
  if (allowed_origins.empty()) return true;
  std::string_view origin = req[http::field::origin];
  return std::find(allowed_origins.begin(), allowed_origins.end(), origin) != allowed_origins.end();
}

void restrict_cors(const HttpRequest& req, HttpResponse& res, const std::vector<std::string>& allowed_origins) {
  if (allowed_origins.empty()) return;
  // Set before the branch, because refusals depend on the origin as much as grants do and a cache
  // must keep both apart.
  res.set(http::field::vary, "Origin");
  if (origin_allowed(req, allowed_origins)) {
    res.set(http::field::access_control_allow_origin, req[http::field::origin]);
    return;
  }
  res.erase(http::field::access_control_allow_origin);
  res.erase(http::field::access_control_expose_headers);
}

HttpResponse refused_preflight(const HttpRequest& req) {
  HttpResponse res{http::status::forbidden, req.version()};
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

}  // namespace kelto
