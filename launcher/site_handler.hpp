// The one handler of the site: maps a request (method, target, range and precondition
// headers) to a reply over the embedded file set. Replies point into the file bytes, so
// no file is copied per request.
#pragma once

#include "file_set.hpp"

#include <boost/container/small_vector.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kd {

struct Request {
  std::string_view method;
  std::string_view target;
  std::string_view range;
  std::string_view ifRange;
  std::string_view ifMatch;
  std::string_view ifNoneMatch;
};

struct Reply {
  unsigned status = 200;
  // Header fields, each ending in CRLF; `sharedFields` (static storage) when set, else `fields`.
  std::string_view sharedFields;
  std::string fields;
  boost::container::small_vector<std::string_view, 2> body;
  std::vector<std::string> partHeads;  // storage for multipart delimiters the body points at
  bool withBody = true;                // false for HEAD: fields as for GET, no body bytes
  bool closeAfter = false;             // the connection cannot carry another request

  std::string_view headerFields() const { return sharedFields.empty() ? std::string_view(fields) : sharedFields; }
};

class SiteHandler {
 public:
  explicit SiteHandler(const FileSet& files) : files_(files) {}

  Reply handle(const Request& request) const;

  // The answer to a request that cannot be parsed; the connection closes after it.
  static Reply badRequest();

 private:
  Reply serveFile(const Request& request, const SiteFile& file) const;

  const FileSet& files_;
};

}  // namespace kd
