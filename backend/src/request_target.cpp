// Boost.URL does the splitting and decoding; only the shape of the answer is ours.
#include "request_target.hpp"

#include <boost/url/parse.hpp>

#include <cctype>

namespace kelto {
namespace urls = boost::urls;

namespace {
ApiError malformed(std::string_view what) {
  return ApiError{400,
                  "PGRST100",
                  "malformed " + std::string(what),
                  "percent escapes need two hexadecimal digits; reserved characters must be escaped",
                  {}};
}

QueryParams decoded(urls::params_view params) {
  QueryParams out;
  for (const auto& p : params) out.push_back(QueryParam{p.key, p.value});
  return out;
}
}  // namespace

std::optional<std::string_view> RequestTarget::param(std::string_view name) const {
  for (const auto& p : params)
    if (p.key == name) return std::string_view(p.value);
  return std::nullopt;
}

Result<RequestTarget> parse_request_target(std::string_view target) {
  auto url = urls::parse_origin_form(target);
  if (!url) return malformed("request target");
  // '+' is a space in a query, as in an HTML form and in the client's URLSearchParams.
  return RequestTarget{url->path(), decoded(url->params(urls::encoding_opts{true, false, false}))};
}

Result<QueryParams> parse_query_string(std::string_view query) {
  if (query.empty()) return QueryParams{};
  // Through the origin-form parser rather than urls::parse_query: Boost 1.81's parse_query
  // takes the length of a view it did not make with strlen, reading past a buffer that is not
  // NUL-terminated.
  auto target = parse_request_target("/?" + std::string(query));
  if (!target) return malformed("query string");
  return std::move(target->params);
}

std::string_view bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  if (authorization.size() <= kScheme.size() || authorization[kScheme.size()] != ' ') return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return {};
  std::string_view token = authorization.substr(kScheme.size() + 1);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  return token;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace kelto
