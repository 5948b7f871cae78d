// Serving rules: "/" is the landing page, ".../index.html" redirects to "./", a file path
// with a trailing slash redirects to "../name", anything else not in the set is a 404.
// The lookup sees the cleaned path and only the embedded set, so no request reaches
// anything else. Files have no modification time or entity tag, so conditional requests
// can only match "*", and an If-Range never matches (the whole file is sent).
#include "site_handler.hpp"

#include "byte_ranges.hpp"
#include "request_path.hpp"

#include <algorithm>
#include <cctype>
#include <random>

namespace kd {
namespace {

constexpr std::string_view kIndexPath = "/index.html";
constexpr std::string_view kIndexName = "index.html";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

constexpr std::string_view kNotFoundFields =
    "Content-Length: 19\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
constexpr std::string_view kNotFoundBody = "404 page not found\n";
constexpr std::string_view kBadRequestFields = "Content-Length: 15\r\nContent-Type: text/plain; charset=utf-8\r\n";
constexpr std::string_view kBadRequestBody = "400 Bad Request";
constexpr std::string_view kForbiddenFields =
    "Content-Length: 14\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
constexpr std::string_view kForbiddenBody = "403 forbidden\n";
constexpr std::string_view kEmptyFields = "Content-Length: 0\r\n";
// Browsers ask for one range; download tools and media players for a few.
constexpr std::size_t kMaxRangeParts = 64;

Reply static_reply(unsigned status, std::string_view fields, std::string_view body) {
  Reply reply;
  reply.status = status;
  reply.shared_fields = fields;
  if (!body.empty()) reply.body.push_back(body);
  return reply;
}

Reply not_found() { return static_reply(404, kNotFoundFields, kNotFoundBody); }

Reply redirect(std::string location, const std::string& query) {
  if (!query.empty()) location += "?" + query;
  Reply reply;
  reply.status = 301;
  reply.fields = "Location: " + location + "\r\n" + std::string(kEmptyFields);
  return reply;
}

Reply range_error(std::string_view body, std::string range_field) {
  Reply reply;
  reply.status = 416;
  reply.fields = std::move(range_field) + "Content-Length: " + std::to_string(body.size()) +
                 "\r\nContent-Type: " + std::string(kTextType) + "\r\nX-Content-Type-Options: nosniff\r\n";
  reply.body.push_back(body);
  return reply;
}

bool list_has_star(std::string_view list) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
         std::to_string(size);
}

std::string random_boundary() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary(60, '0');
  for (char& c : boundary) c = kHex[generator() & 15];
  return boundary;
}

Reply single_range(const SiteFile& file, const ByteRange& range) {
  Reply reply;
  reply.status = 206;
  reply.fields = "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(range.length) +
                 "\r\nContent-Range: " + content_range(range, file.bytes.size()) +
                 "\r\nContent-Type: " + file.content_type + "\r\n";
  reply.body.push_back(file.bytes.substr(range.start, range.length));
  return reply;
}

// multipart/byteranges: a delimiter and part header before each range, a close delimiter after.
Reply multiple_ranges(const SiteFile& file, const std::vector<ByteRange>& ranges) {
  const std::string boundary = random_boundary();
  Reply reply;
  reply.status = 206;
  reply.part_heads.reserve(ranges.size() + 1);
  std::uint64_t length = 0;
  for (const ByteRange& range : ranges) {
    const std::string& head =
        reply.part_heads.emplace_back((reply.part_heads.empty() ? "--" : "\r\n--") + boundary +
                                      "\r\nContent-Range: " + content_range(range, file.bytes.size()) +
                                      "\r\nContent-Type: " + file.content_type + "\r\n\r\n");
    reply.body.push_back(head);
    reply.body.push_back(file.bytes.substr(range.start, range.length));
    length += head.size() + range.length;
  }
  reply.body.push_back(reply.part_heads.emplace_back("\r\n--" + boundary + "--\r\n"));
  length += reply.part_heads.back().size();
  reply.fields = "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) +
                 "\r\nContent-Type: multipart/byteranges; boundary=" + boundary + "\r\n";
  return reply;
}

}  // namespace

Reply SiteHandler::bad_request() {
  Reply reply = static_reply(400, kBadRequestFields, kBadRequestBody);
  reply.close_after = true;
  return reply;
}

bool SiteHandler::from_elsewhere(const Request& request) const {
  if (own_hosts_.empty()) return false;
  const auto names = [&](std::string_view name) {
    return std::any_of(own_hosts_.begin(), own_hosts_.end(), [&](const std::string& own) {
      return name.size() == own.size() && std::equal(name.begin(), name.end(), own.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    });
  };
  if (!names(request.host)) return true;
  constexpr std::string_view kScheme = "http://";
  return request.has_origin && !(request.origin.starts_with(kScheme) && names(request.origin.substr(kScheme.size())));
}

Reply SiteHandler::handle(const Request& request) const {
  if (from_elsewhere(request)) {
    Reply reply = static_reply(403, kForbiddenFields, kForbiddenBody);
    reply.with_body = request.method != "HEAD";
    return reply;
  }
  const auto target = parse_target(request.target);
  if (!target) return bad_request();
  const std::string& path = target->path;
  if (launcher_routes_ && path.starts_with(kLauncherPath)) return launcher_routes_(request);

  Reply reply = [&] {
    if (path.ends_with(kIndexPath)) return redirect("./", target->query);
    const std::string name = clean_path(path);
    if (name == "/") {
      if (path.back() != '/') return redirect(std::string(last_element(path)) + "/", target->query);
      const SiteFile* index = files_.find(kIndexName);
      return index ? serve_file(request, *index) : not_found();
    }
    const SiteFile* file = files_.find(std::string_view(name).substr(1));
    if (!file) return not_found();
    if (path.back() == '/') return redirect("../" + std::string(last_element(path)), target->query);
    return serve_file(request, *file);
  }();
  reply.with_body = request.method != "HEAD";
  return reply;
}

Reply SiteHandler::serve_file(const Request& request, const SiteFile& file) const {
  const bool get_or_head = request.method == "GET" || request.method == "HEAD";
  if (!request.if_match.empty() && !list_has_star(request.if_match)) return static_reply(412, kEmptyFields, {});
  if (list_has_star(request.if_none_match)) {
    return get_or_head ? static_reply(304, {}, {}) : static_reply(412, kEmptyFields, {});
  }
  const std::string_view range_header = get_or_head && !request.if_range.empty() ? std::string_view() : request.range;

  const std::uint64_t size = file.bytes.size();
  const RangeResult parsed = parse_ranges(range_header, size);
  if (std::holds_alternative<RangeInvalid>(parsed)) return range_error("invalid range\n", {});
  std::vector<ByteRange> ranges;
  if (std::holds_alternative<RangeNoOverlap>(parsed)) {
    // An empty file ignores ranges rather than refusing every request that has one.
    if (size != 0) {
      return range_error("invalid range: failed to overlap\n",
                         "Content-Range: bytes */" + std::to_string(size) + "\r\n");
    }
  } else {
    ranges = std::get<std::vector<ByteRange>>(parsed);
  }

  std::uint64_t requested = 0;
  for (const ByteRange& range : ranges) requested += range.length;
  // Ranges adding up to more than the file, or more parts than any reader of a file asks
  // for, are not worth honouring. A server may ignore Range, so the file goes once, whole;
  // a 416 would instead fail a client whose request is merely wasteful.
  if (requested > size || ranges.size() > kMaxRangeParts) ranges.clear();

  if (ranges.size() == 1) return single_range(file, ranges.front());
  if (ranges.size() > 1) return multiple_ranges(file, ranges);
  Reply reply = static_reply(200, file.full_fields, {});
  reply.body.push_back(file.bytes);
  return reply;
}

}  // namespace kd
