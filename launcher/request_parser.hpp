// Reads one request's head and keeps only what the site answers from: the method, the
// target, the version, the range and precondition fields, the host and origin, and for the
// launcher's own routes the launcher's token. Every other field is seen
// and dropped, and a body is read past, so a connection's requests allocate nothing once
// its strings have grown to size.
#pragma once

#include "site_handler.hpp"

#include <boost/beast/http/basic_parser.hpp>

#include <string>

namespace kd {

// What the parser keeps; owned by the connection and reused for each of its requests.
struct RequestHead {
  std::string method;
  std::string target;
  std::string range;
  std::string if_range;
  std::string if_match;
  std::string if_none_match;
  std::string origin;
  std::string launcher_token;
  std::string host;
  bool has_origin = false;
  unsigned version = 11;

  Request view() const {
    return {method, target, range, if_range, if_match, if_none_match, origin, launcher_token, host, has_origin};
  }
};

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Clears `head`, which receives the request as it is parsed.
  explicit RequestParser(RequestHead& head);

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field name, string_view name_string, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
  void on_finish_impl(error_code&) override {}

  RequestHead& head_;
  unsigned seen_ = 0;  // fields already taken: a repeated field keeps its first value
};

}  // namespace kd
