// Building answers: JSON bodies, the two error shapes the clients read (PostgREST's
// {code,message,details,hint} and the auth service's {code,error_code,msg}) and CORS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "http/message.hpp"

namespace kelto {

HttpResponse make_response(const HttpRequest& req, unsigned status, std::string body,
                           std::string_view content_type = "application/json; charset=utf-8");
HttpResponse rest_error(const HttpRequest& req, const ApiError& e);
HttpResponse auth_error(const HttpRequest& req, unsigned status, std::string_view error_code, std::string_view msg);

// An answer to HEAD keeps its headers (Content-Length included) and sends no body, or the
// bytes would be read as the start of the next response on the connection.
void omit_body_for_head(const HttpRequest& req, HttpResponse& res);

// CORS: any origin may call (the page is served from another port); the key and the token,
// not the origin, decide what a caller may do.
void add_cors(HttpResponse& res);
HttpResponse preflight(const HttpRequest& req);

// With a list of allowed origins (empty: any), only a page from a listed origin may read an
// answer: restrict_cors() narrows add_cors()'s "*" to that origin, or drops the CORS headers,
// and names Origin in Vary so that caches keep the answers apart.
bool origin_allowed(const HttpRequest& req, const std::vector<std::string>& allowed_origins);
void restrict_cors(const HttpRequest& req, HttpResponse& res, const std::vector<std::string>& allowed_origins);
// A request whose Origin names a page of another origin than the allowed ones (any when the
// list is empty). Browsers send Origin with every request that could change something, also
// with those they send without asking (a form, a no-cors fetch), so refusing it, rather than
// only hiding the answer, keeps other pages from acting through the player's backend.
bool from_foreign_origin(const HttpRequest& req, const std::vector<std::string>& allowed_origins);
// With a list of allowed hosts (empty: any), whether the Host header names one: "name" with
// any port or none, "name:port" exactly.
bool host_allowed(const HttpRequest& req, const std::vector<std::string>& allowed_hosts);
// The refusals of the two checks above.
ApiError foreign_origin();
ApiError misdirected_request();
// A JSON body, or none where the route takes none: Content-Type application/json or
// application/<something>+json. Other types are what a page of any origin may send without a
// preflight, so the routes that read JSON take nothing else.
bool has_json_content_type(const HttpRequest& req);
// The answer to a preflight from an origin not allowed: no CORS headers, so the browser
// never sends the request.
HttpResponse refused_preflight(const HttpRequest& req);

}  // namespace kelto
