// Serving the embedded site: file lookup, content coding, conditional answers and headers.
#include "http/site.hpp"

#include <boost/beast/http.hpp>

#include <cstdlib>

#include "content_type.hpp"
#include "crypto.hpp"
#include "http/responses.hpp"
#include "page_constant.hpp"

namespace kelto {
namespace http = boost::beast::http;

namespace {

// Both names must match the embedded file names exactly: the first is what "/" is looked up as,
// the second picks the one file whose key constant may be rewritten.
constexpr std::string_view kLandingPage = "index.html";
constexpr std::string_view kRoomPage = "radidezez-prototype.html";

bool is_page(std::string_view name) { return name.ends_with(".html"); }

// The policy a page runs under: its own inline scripts by digest, everything else only from
// this origin (the libraries among it, checked again by their integrity attributes).
std::string security_policy(std::string_view page) {
  std::string scripts;
  // A tag with src gets no digest, as 'self' covers scripts from this origin. For
  // "<script>a()</script>" the tag ends at 7 and the closing tag starts at 11, so the 3 bytes from
  // 8, "a()", are hashed. The digest must cover exactly the bytes between the tags, whitespace
  // included, or the browser refuses to run the script.
  for (auto at = page.find("<script"); at != std::string_view::npos; at = page.find("<script", at + 1)) {
    const auto open_end = page.find('>', at);
    if (open_end == std::string_view::npos) break;
    const std::string_view tag = page.substr(at, open_end - at);
    if (tag.find(" src=") != std::string_view::npos) continue;
    const auto close = page.find("</script>", open_end);
    if (close == std::string_view::npos) break;
    const std::string_view body = page.substr(open_end + 1, close - open_end - 1);
    scripts += " 'sha256-" + crypto::base64_encode(crypto::sha256(body)) + "'";
  }
  return "default-src 'self'; script-src 'self'" + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
         "connect-src 'self' data: blob:; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
         "form-action 'self'; frame-ancestors 'none'";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when the If-None-Match list names `etag` (weakly, as the header is compared) or is "*".
bool names_tag(std::string_view if_none_match, std::string_view etag) {
  // Each pass takes one item off the front. Without a comma, substr(0, npos) yields the whole rest
  // and the loop ends after it. An empty header names nothing.
  while (!if_none_match.empty()) {
    const auto comma = if_none_match.find(',');
    std::string_view item = trim(if_none_match.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// Reads the whole header before choosing, since "*" may stand anywhere in it. "gzip;q=0.5,
// br;q=0.2" gives gzip when both copies exist and br when only Brotli does; "br;q=0, *" gives
// gzip, because a coding named with q=0 stays refused whatever "*" says. An empty header leaves
// both at 0 and gives "".
std::string_view pick_encoding(std::string_view accept_encoding, bool has_brotli, bool has_gzip) {
  // q of each coding; -1: not named ("*" then stands for it).
  double brotli_q = -1, gzip_q = -1, any_q = 0;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const std::string_view item = trim(accept_encoding.substr(0, comma));
    const auto semicolon = item.find(';');
    const std::string_view coding = trim(item.substr(0, semicolon));
    double q = 1;
    if (semicolon != std::string_view::npos) {
      const std::string_view param = trim(item.substr(semicolon + 1));
      // A parameter other than q= counts as 0, which refuses the coding.
      q = param.starts_with("q=") ? std::strtod(std::string(param.substr(2)).c_str(), nullptr) : 0;
    }
    if (coding == "br") brotli_q = q;
    if (coding == "gzip" || coding == "x-gzip") gzip_q = q;
    if (coding == "*") any_q = q;
    if (comma == std::string_view::npos) break;
    accept_encoding.remove_prefix(comma + 1);
  }
  if (brotli_q < 0) brotli_q = any_q;
  if (gzip_q < 0) gzip_q = any_q;
  // A tie goes to Brotli, and so does a lower q when there is no gzip copy to prefer.
  if (has_brotli && brotli_q > 0 && (brotli_q >= gzip_q || !has_gzip)) return "br";
  if (has_gzip && gzip_q > 0) return "gzip";
  return "";
}

Site::Site(std::span<const kd::EmbeddedFile> files, std::string_view publishable_key, bool tls) : tls_(tls) {
  for (const kd::EmbeddedFile& file : files) {
    // Compressed copies get no entry of their own; they are reached only through the file they
    // belong to.
    if (file.name.ends_with(".gz") || file.name.ends_with(".br")) continue;
    File f;
    f.identity = file.bytes;
    f.content_type = kd::content_type_for(file.name);
    for (const kd::EmbeddedFile& copy : files) {
      // Both suffixes are three characters long, so "a.js" (4) takes "a.js.gz" (7) but not
      // "a.js.map.gz" (11).
      if (copy.name.size() != file.name.size() + 3 || !copy.name.starts_with(file.name)) continue;
      if (copy.name.ends_with(".gz")) f.gzip = copy.bytes;
      if (copy.name.ends_with(".br")) f.brotli = copy.bytes;
    }
    if (file.name == kRoomPage) {
      std::string page(file.bytes);
      // When the key is already the built-in one the text comes out equal, and the page keeps its
      // compressed copies.
      if (kd::replace_page_constant(page, "SB_KEY", publishable_key) && page != file.bytes) {
        f.rewritten = std::move(page);
        // The view points into this File's own string. Moving the File hands over a long page's
        // heap buffer, so the view stays good; copying a File would leave it pointing into the
        // source object.
        f.identity = f.rewritten;
        // Empty views make answer() report no copies to pick_encoding(), so the rewritten text is
        // what goes out.
        f.gzip = {};
        f.brotli = {};
      }
    }
    // Hashed after any rewrite, so a new key also changes the tag and browsers drop the page they
    // hold.
    f.tag = crypto::sha256_hex(f.identity).substr(0, 20);
    // Pages are asked again each time (their tag answers 304 when unchanged), so a new version
    // reaches players at once; libraries and models never change under their names.
    f.cache_control = is_page(file.name) ? "no-cache" : "public, max-age=31536000, immutable";
    // Also built from the final text: the rewritten key may sit in an inline script, whose digest
    // would otherwise not match.
    if (is_page(file.name)) f.content_security_policy = security_policy(f.identity);
    files_.emplace(std::string(file.name), std::move(f));
  }
}

std::optional<HttpResponse> Site::answer(const HttpRequest& req, std::string_view path) const {
  if (req.method() != http::verb::get && req.method() != http::verb::head) return std::nullopt;
  if (!path.starts_with('/')) return std::nullopt;
  std::string_view name = path.substr(1);
  if (name.empty()) name = kLandingPage;
  // An exact match on the embedded name, with no decoding or folder lookup here, so `path` must
  // come without its query.
  const auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  const File& f = it->second;

  const std::string_view coding = pick_encoding(req[http::field::accept_encoding], !f.brotli.empty(), !f.gzip.empty());
  const std::string_view body = coding == "br" ? f.brotli : coding == "gzip" ? f.gzip : f.identity;
  // Each coding is its own representation, with a tag of its own.
  std::string etag = "\"";
  etag.append(f.tag);
  // With the tag abc, the plain file answers as "abc" and its copies as "abc-br" and "abc-gzip",
  // quotes included.
  if (!coding.empty()) etag.append("-").append(coding);
  etag.append("\"");
  const bool unchanged = names_tag(req[http::field::if_none_match], etag);

  HttpResponse res{unchanged ? http::status::not_modified : http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  res.set(http::field::content_type, f.content_type);
  res.set(http::field::etag, etag);
  res.set(http::field::cache_control, f.cache_control);
  // Sent even for the plain bytes, so a shared cache keeps the answers to different
  // Accept-Encoding headers apart.
  res.set(http::field::vary, "Accept-Encoding");
  if (!coding.empty()) res.set(http::field::content_encoding, coding);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  if (!f.content_security_policy.empty()) res.set("Content-Security-Policy", f.content_security_policy);
  if (tls_) res.set(http::field::strict_transport_security, "max-age=31536000");
  // A 304 carries the headers set so far but no body.
  if (unchanged) return res;
  res.body().assign(body);
  res.prepare_payload();
  // Comes after prepare_payload(), which takes Content-Length from the full body.
  omit_body_for_head(req, res);
  return res;
}

}  // namespace kelto
