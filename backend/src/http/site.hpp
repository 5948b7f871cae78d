// The site a kelto-backend serves at its own address beside the API, so a browser on any
// device plays with nothing to install: the launcher's files, each with the compressed copies
// made at build time, answered to GET and HEAD with a digest tag, caching fit for each kind of
// file and the security headers of a page on the open internet.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "embedded_file.hpp"
#include "http/message.hpp"

namespace kelto {

class Site {
 public:
  // `files` as embedded: `<name>.gz` and `<name>.br` beside a file are its compressed copies.
  // The room page carries `publishable_key`; where that is not the key it was built with, the
  // page is rewritten and served uncompressed (its copies hold the old key). `tls`: the
  // server answers on HTTPS, so browsers are told to keep to it.
  Site(std::span<const kd::EmbeddedFile> files, std::string_view publishable_key, bool tls);

  // The answer to a GET or HEAD of `path` ("/" is the landing page); none when the site has
  // no such file.
  std::optional<HttpResponse> answer(const HttpRequest& req, std::string_view path) const;

 private:
  struct File {
    std::string rewritten;  // the bytes, where they differ from the embedded ones
    std::string_view identity;
    std::string_view gzip;    // empty: no smaller copy
    std::string_view brotli;  // empty: no smaller copy
    std::string tag;          // the digest part of the ETag
    std::string content_type;
    std::string cache_control;
    std::string content_security_policy;  // pages only
  };

  std::map<std::string, File, std::less<>> files_;
  bool tls_;
};

// The coding a client takes, by its Accept-Encoding: "br", "gzip" or "" (as is), preferring the
// smaller Brotli where both are offered and the file has them.
std::string_view pick_encoding(std::string_view accept_encoding, bool has_brotli, bool has_gzip);

}  // namespace kelto
