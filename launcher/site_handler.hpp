// The one handler of the site: maps a request (method, target, range and precondition
// headers) to a reply over the embedded file set. Replies point into the file bytes, so
// no file is copied per request.
#pragma once

#include "file_set.hpp"

#include <boost/container/small_vector.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

struct Request {
  std::string_view method;
  std::string_view target;
  std::string_view range;
  std::string_view if_range;
  std::string_view if_match;
  std::string_view if_none_match;
  std::string_view origin;
  std::string_view launcher_token;  // X-Kelto-Token
  std::string_view host;
  bool has_origin = false;
};

struct Reply {
  unsigned status = 200;
  // Header fields, each ending in CRLF; `shared_fields` (static storage) when set, else `fields`.
  std::string_view shared_fields;
  std::string fields;
  boost::container::small_vector<std::string_view, 2> body;
  // Storage for bytes the body points at that the file set does not hold: multipart
  // delimiters, a body made for this request. Its strings keep their place when the reply moves.
  std::vector<std::string> part_heads;
  bool with_body = true;     // false for HEAD: fields as for GET, no body bytes
  bool close_after = false;  // the connection cannot carry another request

  std::string_view header_fields() const { return shared_fields.empty() ? std::string_view(fields) : shared_fields; }
};

// Requests under the launcher's own path, kLauncherPath, go to `launcher_routes` when there is one.
inline constexpr std::string_view kLauncherPath = "/_kd/";
using LauncherRoutes = std::function<Reply(const Request& request)>;

// The names a server answers to, as a Host header gives them ("localhost:8000"). Given, a request
// whose Host is none of them is refused, so a page on a name rebound to this computer reads
// nothing, and so is one whose Origin is a page served elsewhere (any other origin, "null"
// too), so another page cannot act through this server even where it cannot read the answer.
using OwnHosts = std::vector<std::string>;

class SiteHandler {
 public:
  explicit SiteHandler(const FileSet& files, LauncherRoutes launcher_routes = {}, OwnHosts own_hosts = {})
      : files_(files), launcher_routes_(std::move(launcher_routes)), own_hosts_(std::move(own_hosts)) {}

  Reply handle(const Request& request) const;

  // The answer to a request that cannot be parsed; the connection closes after it.
  static Reply bad_request();

 private:
  Reply serve_file(const Request& request, const SiteFile& file) const;
  bool from_elsewhere(const Request& request) const;

  const FileSet& files_;
  const LauncherRoutes launcher_routes_;
  const OwnHosts own_hosts_;
};

}  // namespace kd
