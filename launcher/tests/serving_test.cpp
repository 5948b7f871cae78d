// The serving table and its edges against the real server on a loopback port, over one
// kept-alive connection: every row, HEAD, ranges, traversal in every encoding, letter
// case, trailing slashes, query strings, conditional requests and malformed requests.
// Then the connections themselves: clients that vanish mid-body, and the deadlines for
// idle and unfinished requests and for replies their client stops reading.
#include "byte_ranges.hpp"
#include "file_set.hpp"
#include "http_server.hpp"
#include "site_handler.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <poll.h>

#include <array>
#include <chrono>
#include <map>
#include <ostream>
#include <thread>

namespace kd {
namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

const std::string kLanding = "<!DOCTYPE html><title>landing</title>";
const std::string kRoom = "<!DOCTYPE html><title>room</title>";
const std::string kModel = [] {
  std::string bytes = "glTF";
  for (int i = 0; bytes.size() < 100; ++i) bytes += static_cast<char>(i * 37);
  return bytes;
}();
const std::string kRoomName = "radidezez-prototype.html";
// Large enough to leave the process without being copied, where the system allows it.
const std::string kWorld = [] {
  // The pattern repeats after 2048 bytes, so a piece sent twice, left out or out of place shows up
  // unless it is off by a multiple of 2048. The largest product, about 307200 * 7919 = 2.4
  // billion, still fits 32 unsigned bits.
  std::string bytes(300 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}();

// Larger than any socket buffer, so a client that stops reading leaves the server mid-body.
const std::string kHuge(32 * 1024 * 1024, 'h');

// Objects at namespace scope are initialised from top to bottom within a source file, so the
// strings have to stand above this array, and above kRows, which copies from them.
const EmbeddedFile kFiles[] = {
    {"index.html", kLanding}, {kRoomName, kRoom}, {"model.glb", kModel}, {"world.glb", kWorld}, {"huge.glb", kHuge},
};

constexpr std::string_view kNotFound = "404 page not found\n";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// A reply as the tests compare it. The version is Beast's number, major times ten plus minor: 11
// for HTTP/1.1, 10 for HTTP/1.0. A field name sent twice keeps its last value in the map.
struct Response {
  unsigned version = 0;
  unsigned status = 0;
  std::map<std::string, std::string> fields;  // lower-case names
  std::string body;

  // A missing field reads as an empty string, so this cannot tell an absent field from an empty
  // one. Checks for absence go to `fields.count` instead.
  std::string field(const std::string& name) const {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
};

// Runs the real server on a thread of its own for as long as the object lives. The constructor
// listens before it starts the thread, so a failure to listen is thrown to the test, and `port()`
// is known once construction ends. Without `own_hosts` requests are answered whatever their Host
// field says, which is why other tests can send "Host: x".
class SiteServer {
 public:
  explicit SiteServer(ConnectionTimeouts timeouts = {}, OwnHosts own_hosts = {})
      : files_(kFiles), handler_(files_, {}, std::move(own_hosts)), server_(handler_, 2, timeouts) {
    // Port 0 lets the system pick a free port, so several servers can be up at once and test runs
    // do not collide. Clients must ask `port()` for the number.
    const auto error = server_.listen({asio::ip::address_v4::loopback(), 0});
    if (error) throw std::runtime_error(error.message());
    thread_ = std::thread([this] { server_.run(); });
  }
  ~SiteServer() {
    // `stop()` has to come before `join()`, which waits for `run()` to return. Without the join
    // the std::thread would still be joinable when destroyed, and that ends the program through
    // std::terminate.
    server_.stop();
    thread_.join();
  }
  unsigned short port() const { return server_.port(); }

 private:
  // The order of these members matters: the handler keeps a reference to the file set and the
  // server is built on the handler. Members are destroyed in reverse, so what is referred to
  // outlives what refers to it.
  FileSet files_;
  SiteHandler handler_;
  HttpServer server_;
  std::thread thread_;
};

// A blocking HTTP client over one connection, with `send` and `receive` apart so that a test can
// send half a request, several at once, or bytes that are no HTTP. Failures to connect, write or
// read throw and so fail the test.
class Client {
 public:
  explicit Client(unsigned short port) { socket_.connect({asio::ip::address_v4::loopback(), port}); }

  void send(std::string_view raw) { asio::write(socket_, asio::buffer(raw)); }

  Response receive(bool head = false) {
    http::response_parser<http::string_body> parser;
    // A HEAD reply gives the Content-Length of the GET reply but has no body. Without the skip the
    // parser would wait for bytes that never come.
    parser.skip(head);
    // Enough for world.glb at 307200 bytes, but not for huge.glb at 33554432: a test that asks for
    // that file whole cannot take its reply through here.
    parser.body_limit(10'000'000);
    http::read(socket_, buffer_, parser);
    const auto& message = parser.get();
    Response response{message.version(), message.result_int(), {}, message.body()};
    for (const auto& field : message) {
      std::string name(field.name_string());
      // `tolower` is undefined for negative values other than EOF, and a plain char may be
      // negative, hence the way through unsigned char.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      response.fields[name] = std::string(field.value());
    }
    return response;
  }

  // `extra_fields` must be empty or whole lines each ending in CRLF, because the CRLF added after
  // them is the blank line that ends the head. The method decides whether `receive` expects a
  // body.
  Response exchange(std::string_view method, std::string_view target, std::string_view extra_fields = {}) {
    send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost:8000\r\n" +
         std::string(extra_fields) + "\r\n");
    return receive(method == "HEAD");
  }

  // True when the server closes the connection (reading hits end of stream) within a
  // minute; false for anything else, a connection still open included.
  bool closed_by_server() {
    char byte;
    // The read is asynchronous because a blocking one has no time limit. If the minute runs out
    // first, the handler has not run and `result` keeps this starting value, giving false. A byte
    // that arrives leaves no error and a reset leaves another error, so both give false too: only
    // an orderly close counts. Replies therefore have to be received in full before this is
    // called.
    boost::system::error_code result = asio::error::timed_out;
    asio::async_read(socket_, asio::buffer(&byte, 1),
                     [&](boost::system::error_code error, std::size_t) { result = error; });
    // A context that has run out of work stays stopped, and `run_for` would return at once without
    // this.
    context_.restart();
    context_.run_for(std::chrono::minutes(1));
    return result == asio::error::eof;
  }

  // True when the server resets the connection within a minute, waited for without reading
  // a byte of what it sent.
  bool reset_by_server() {
    // No events are asked for, yet poll reports POLLERR and POLLHUP regardless. So the reply bytes
    // waiting in the socket do not wake it, as POLLIN would. A return of 0 means the minute
    // passed, and -1 that poll failed; both count as no reset.
    pollfd watched{socket_.native_handle(), 0, 0};
    return ::poll(&watched, 1, 60000) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0;
  }

 private:
  asio::io_context context_;
  tcp::socket socket_{context_};
  // Kept across calls to `receive`: one read from the socket may bring in the start of the next
  // reply, and with pipelined requests those bytes must be there for the next call.
  boost::beast::flat_buffer buffer_;
};

// One server for the whole suite, made before its first test and deleted after its last. The tests
// share the server but open their own connections, so one that gets its connection closed does not
// disturb the next.
class Serving : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new SiteServer; }
  static void TearDownTestSuite() { delete server_; }
  static SiteServer* server_;
};
SiteServer* Serving::server_ = nullptr;

// One request and what its reply must hold. `fields` lists only the fields to compare; others may
// be present. `extra_fields` may also carry a request body after a blank line, which the test loop
// splits off.
struct Row {
  const char* method;
  std::string target;
  unsigned status;
  std::string body;  // exact body expected (empty for HEAD and redirects)
  std::map<std::string, std::string> fields;
  std::string extra_fields = {};
};

std::string model_part(std::size_t start, std::size_t length) { return kModel.substr(start, length); }

// "bytes=0-0,1-1,...": `count` one-byte ranges.
std::string single_byte_ranges(int count) {
  // A count of 3 gives "bytes=0-0,1-1,2-2". With 65 ranges the last is 64-64 and the sum is 65
  // bytes, inside the 100 of model.glb, so when the whole file comes back it is the number of
  // ranges that caused it, not their reach or total.
  std::string header = "bytes=";
  for (int i = 0; i < count; ++i) {
    if (i) header += ',';
    header.append(std::to_string(i)).append("-").append(std::to_string(i));
  }
  return header;
}

// What a whole file is answered with. Accept-Ranges is among the fields, so the rows using this
// also check that the server offers ranges.
std::map<std::string, std::string> file_fields(std::string_view type, std::size_t length) {
  return {{"content-type", std::string(type)}, {"content-length", std::to_string(length)}, {"accept-ranges", "bytes"}};
}
// 19 is the length of kNotFound with its newline; the two must change together.
const std::map<std::string, std::string> kNotFoundFields{{"content-type", std::string(kText)},
                                                         {"content-length", "19"}};
// Locations are relative to the path asked for. From "/model.glb/" the target "../model.glb" leads
// to "/model.glb", and from "/index.html" the target "./" leads to "/".
std::map<std::string, std::string> moved_to(std::string location) {
  return {{"location", std::move(location)}, {"content-length", "0"}};
}

// The rows go over one connection in this order, so a reply of the wrong length or a body left
// unread spoils the row after it. That is why a plain GET follows the POST rows: were "hello" not
// read past, it would be taken for the start of the next request. Among the ranges, 95-1000 is cut
// to 95-99, a suffix of 500 becomes the whole 100 bytes, still as a 206, and 200-300 is dropped
// while the 50-50 beside it is served. 0-99,0-99 adds up to 200 bytes, more than the file, and
// gets a 200.
const std::vector<Row> kRows = {
    // The serving table.
    {"GET", "/", 200, kLanding, file_fields(kHtml, kLanding.size())},
    {"GET", "/index.html", 301, "", moved_to("./")},
    {"GET", "/" + kRoomName, 200, kRoom, file_fields(kHtml, kRoom.size())},
    {"GET", "/model.glb", 200, kModel, file_fields("model/gltf-binary", kModel.size())},
    {"GET", "/world.glb", 200, kWorld, file_fields("model/gltf-binary", kWorld.size())},
    {"GET", "/model.glb/", 301, "", moved_to("../model.glb")},
    {"GET", "/" + kRoomName + "/", 301, "", moved_to("../" + kRoomName)},
    {"GET", "/index.html/", 301, "", moved_to("../index.html")},
    {"GET", "/download", 404, std::string(kNotFound), kNotFoundFields},
    // Letter case is exact.
    {"GET", "/Index.html", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/Radidezez-prototype.html", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/MODEL.GLB", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/model.glb.bak", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/download/", 404, std::string(kNotFound), kNotFoundFields},
    // Query strings are not part of the name and survive redirects.
    {"GET", "/?from=test", 200, kLanding, file_fields(kHtml, kLanding.size())},
    {"GET", "/model.glb?v=2", 200, kModel, {}},
    {"GET", "/index.html?a=1&b=2", 301, "", moved_to("./?a=1&b=2")},
    {"GET", "/model.glb/?v=2", 301, "", moved_to("../model.glb?v=2")},
    {"GET", "/download?x=1", 404, std::string(kNotFound), kNotFoundFields},
    // Any path ending in /index.html redirects to its directory.
    {"GET", "/some/where/index.html", 301, "", moved_to("./")},
    // Paths are cleaned before the lookup; nothing outside the set is reachable.
    {"GET", "/./model.glb", 200, kModel, {}},
    {"GET", "//model.glb", 200, kModel, {}},
    {"GET", "/x/../model.glb", 200, kModel, {}},
    {"GET", "/%2e%2e/%2E%2E/model.glb", 200, kModel, {}},
    {"GET", "/%6dodel.glb", 200, kModel, {}},
    {"GET", "/../../../../etc/passwd", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/%2e%2e/%2e%2e/etc/passwd", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/..%2f..%2f..%2fetc%2fpasswd", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/%2e%2e%5c%2e%2e%5cwindows%5cwin.ini", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/..\\..\\windows\\win.ini", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "//etc/passwd", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/../launcher/main.cpp", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/model.glb%00", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/model.glb%00.html", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/%00", 404, std::string(kNotFound), kNotFoundFields},
    {"GET", "/.", 301, "", moved_to("./")},
    {"GET", "/..", 301, "", moved_to("../")},
    {"GET", "/./", 200, kLanding, {}},
    {"GET", "/x/../", 200, kLanding, {}},
    // Absolute-form targets use their path.
    {"GET", "http://localhost:8000/model.glb", 200, kModel, {}},
    {"GET", "http://localhost:8000", 200, kLanding, {}},
    // HEAD: the GET fields, no body.
    {"HEAD", "/", 200, "", file_fields(kHtml, kLanding.size())},
    {"HEAD", "/model.glb", 200, "", file_fields("model/gltf-binary", kModel.size())},
    {"HEAD", "/world.glb", 200, "", file_fields("model/gltf-binary", kWorld.size())},
    {"HEAD", "/download", 404, "", kNotFoundFields},
    {"HEAD", "/index.html", 301, "", moved_to("./")},
    // Single ranges.
    {"GET",
     "/model.glb",
     206,
     model_part(0, 10),
     {{"content-range", "bytes 0-9/100"}, {"content-length", "10"}, {"content-type", "model/gltf-binary"}},
     "Range: bytes=0-9\r\n"},
    {"GET", "/model.glb", 206, model_part(95, 5), {{"content-range", "bytes 95-99/100"}}, "Range: bytes=-5\r\n"},
    {"GET", "/model.glb", 206, model_part(90, 10), {{"content-range", "bytes 90-99/100"}}, "Range: bytes=90-\r\n"},
    {"GET", "/model.glb", 206, model_part(95, 5), {{"content-range", "bytes 95-99/100"}}, "Range: bytes=95-1000\r\n"},
    {"GET", "/model.glb", 206, model_part(0, 100), {{"content-range", "bytes 0-99/100"}}, "Range: bytes=-500\r\n"},
    {"GET",
     "/model.glb",
     206,
     model_part(50, 1),
     {{"content-range", "bytes 50-50/100"}},
     "Range: bytes=200-300, 50-50\r\n"},
    {"HEAD",
     "/model.glb",
     206,
     "",
     {{"content-range", "bytes 0-9/100"}, {"content-length", "10"}},
     "Range: bytes=0-9\r\n"},
    {"GET", "/", 206, kLanding.substr(0, 5), {{"content-type", std::string(kHtml)}}, "Range: bytes=0-4\r\n"},
    // Unsatisfiable and malformed ranges.
    {"GET",
     "/model.glb",
     416,
     "invalid range: failed to overlap\n",
     {{"content-range", "bytes */100"}, {"content-type", std::string(kText)}},
     "Range: bytes=100-\r\n"},
    {"GET",
     "/model.glb",
     416,
     "invalid range: failed to overlap\n",
     {{"content-range", "bytes */100"}},
     "Range: bytes=-0\r\n"},
    {"GET", "/model.glb", 416, "invalid range\n", {{"content-type", std::string(kText)}}, "Range: bytes=abc\r\n"},
    {"GET", "/model.glb", 416, "invalid range\n", {}, "Range: bytes=9-5\r\n"},
    {"GET", "/model.glb", 416, "invalid range\n", {}, "Range: items=0-5\r\n"},
    // Ranges adding up to more than the file, too many ranges, or an If-Range that cannot
    // match: whole file.
    {"GET", "/model.glb", 200, kModel, {{"content-length", "100"}}, "Range: bytes=0-99,0-99\r\n"},
    {"GET", "/model.glb", 200, kModel, {{"content-length", "100"}}, "Range: " + single_byte_ranges(65) + "\r\n"},

    {"GET", "/model.glb", 200, kModel, {}, "Range: bytes=0-9\r\nIf-Range: \"abc\"\r\n"},
    // Preconditions: there is no entity tag, so only "*" matches.
    {"GET", "/model.glb", 304, "", {}, "If-None-Match: *\r\n"},
    {"GET", "/model.glb", 200, kModel, {}, "If-None-Match: \"abc\"\r\n"},
    {"GET", "/model.glb", 412, "", {}, "If-Match: \"abc\"\r\n"},
    {"GET", "/model.glb", 200, kModel, {}, "If-Match: *\r\n"},
    // Field names in any case; a repeated field counts once, with its first value.
    {"GET", "/model.glb", 206, model_part(0, 10), {{"content-range", "bytes 0-9/100"}}, "rAnGe: bytes=0-9\r\n"},
    {"GET",
     "/model.glb",
     206,
     model_part(0, 10),
     {{"content-range", "bytes 0-9/100"}},
     "Range: bytes=0-9\r\nRange: bytes=20-29\r\n"},
    // Requests with a body are answered like any other, and the body is read past.
    {"POST", "/model.glb", 200, kModel, {}, "Content-Length: 5\r\n\r\nhello"},
    {"POST", "/model.glb", 200, kModel, {}, "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
    {"GET", "/", 200, kLanding, {}},
};

TEST_F(Serving, AnswersEveryRowOfTheTableOnOneKeptAliveConnection) {
  Client client(server_->port());
  for (const Row& row : kRows) {
    // Names the row in a failure message. The checks below are EXPECTs, so one bad row does not
    // hide the others.
    SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + row.extra_fields);
    std::string extra = row.extra_fields;
    std::string trailing_body;
    // The first blank line parts fields from body. "Content-Length: 5\r\n\r\nhello" splits at 17:
    // the fields keep their own CRLF (19 characters), the body starts at 21, and the send below
    // puts the blank line back. Taking the first match matters for the chunked row, whose body
    // ends in a blank line of its own.
    if (const auto split = extra.find("\r\n\r\n"); split != std::string::npos) {
      trailing_body = extra.substr(split + 4);
      extra = extra.substr(0, split + 2);
    }
    client.send(std::string(row.method) + " " + row.target + " HTTP/1.1\r\nHost: localhost:8000\r\n" + extra + "\r\n" +
                trailing_body);
    const Response response = client.receive(std::string_view(row.method) == "HEAD");
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.body);
    for (const auto& [name, value] : row.fields) EXPECT_EQ(response.field(name), value) << name;
    // None of these may appear in any row. A missing Connection field is how HTTP/1.1 says the
    // connection stays open, which the next row relies on.
    for (const char* absent : {"last-modified", "etag", "cache-control", "expires", "connection"}) {
      EXPECT_EQ(response.fields.count(absent), 0u) << absent;
    }
  }
}

// Splits a multipart/byteranges body into its parts' headers and bytes.
std::vector<std::pair<std::string, std::string>> parse_multipart(const std::string& body, const std::string& boundary) {
  // Expects a closing delimiter after the last part. The CRLF before a delimiter belongs to the
  // delimiter, so it is left out of the part's bytes. For "--B\r\nH\r\n\r\nDATA\r\n--B--\r\n" the
  // head starts at 5 and ends at 6, the data runs from 10 to `next` = 14, and `at` moves to 16,
  // where the "--" after the boundary ends the loop.
  std::vector<std::pair<std::string, std::string>> parts;
  const std::string delimiter = "--" + boundary;
  std::size_t at = body.find(delimiter);
  while (at != std::string::npos && body.compare(at + delimiter.size(), 2, "--") != 0) {
    const std::size_t head_start = at + delimiter.size() + 2;
    const std::size_t head_end = body.find("\r\n\r\n", head_start);
    const std::size_t next = body.find("\r\n" + delimiter, head_end);
    parts.emplace_back(body.substr(head_start, head_end - head_start), body.substr(head_end + 4, next - head_end - 4));
    at = next + 2;
  }
  return parts;
}

TEST_F(Serving, SeveralRangesComeAsMultipartByteranges) {
  Client client(server_->port());
  // The three ranges come to 4 + 10 + 5 = 19 bytes, less than the file, so they are not traded for
  // the whole of it. The uneven spacing after the commas has to be accepted.
  const Response response = client.exchange("GET", "/model.glb", "Range: bytes=0-3, 10-19,-5\r\n");
  ASSERT_EQ(response.status, 206u);
  const std::string type = response.field("content-type");
  const std::string prefix = "multipart/byteranges; boundary=";
  // An ASSERT, because the `substr(prefix.size())` calls below throw when the type is shorter than
  // the prefix.
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  // The parser takes the body's length from this field, so the check shows that the reply states a
  // length instead of coming in chunks. A length that is too small would cut off the closing
  // delimiter looked for further down.
  EXPECT_EQ(response.field("content-length"), std::to_string(response.body.size()));
  const auto parts = parse_multipart(response.body, type.substr(prefix.size()));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].first, "Content-Range: bytes 0-3/100\r\nContent-Type: model/gltf-binary");
  EXPECT_EQ(parts[0].second, model_part(0, 4));
  EXPECT_EQ(parts[1].first, "Content-Range: bytes 10-19/100\r\nContent-Type: model/gltf-binary");
  EXPECT_EQ(parts[1].second, model_part(10, 10));
  EXPECT_EQ(parts[2].first, "Content-Range: bytes 95-99/100\r\nContent-Type: model/gltf-binary");
  EXPECT_EQ(parts[2].second, model_part(95, 5));
  EXPECT_TRUE(response.body.ends_with("--" + type.substr(prefix.size()) + "--\r\n"));

  // The most parts one answer carries (one more gets the whole file, in the table above).
  const Response most = client.exchange("GET", "/model.glb", "Range: " + single_byte_ranges(64) + "\r\n");
  ASSERT_EQ(most.status, 206u);
  // The boundary is read from this reply's own type, so nothing here depends on two replies
  // sharing one.
  EXPECT_EQ(parse_multipart(most.body, most.field("content-type").substr(prefix.size())).size(), 64u);
}

TEST_F(Serving, AnswersPipelinedRequestsInOrder) {
  Client client(server_->port());
  // All four requests leave in one write, before any reply is read. The large file stands second,
  // so a server that answered the short ones as soon as they were ready would break the order.
  client.send(
      "GET /model.glb HTTP/1.1\r\nHost: x\r\n\r\nGET /world.glb HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /download HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.receive().body, kModel);
  EXPECT_EQ(client.receive().body, kWorld);
  EXPECT_EQ(client.receive().body, kNotFound);
  EXPECT_EQ(client.receive().body, kLanding);
}

TEST_F(Serving, ClosesAfterConnectionCloseAndAfterHttp10) {
  {
    Client client(server_->port());
    const Response response = client.exchange("GET", "/", "Connection: close\r\n");
    EXPECT_EQ(response.body, kLanding);
    EXPECT_EQ(response.field("connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    Client client(server_->port());
    // HTTP/1.0 closes after a reply unless asked otherwise, so no Connection field is needed here.
    // The reply must carry the request's version, 10.
    client.send("GET /model.glb HTTP/1.0\r\n\r\n");
    const Response response = client.receive();
    EXPECT_EQ(response.version, 10u);
    EXPECT_EQ(response.body, kModel);
    EXPECT_TRUE(client.closed_by_server());
  }
}

TEST_F(Serving, KeepsHttp10ConnectionsAliveOnRequest) {
  Client client(server_->port());
  client.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const Response first = client.receive();
  EXPECT_EQ(first.field("connection"), "keep-alive");
  // The second request on the same connection is the real proof; the field in the first reply is
  // only a promise.
  client.send("GET /download HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(client.receive().status, 404u);
}

TEST_F(Serving, RefusesMalformedRequestsAndCloses) {
  // The first two are well-formed HTTP whose target cannot be used: a broken percent escape and a
  // path with no leading slash. The third already fails as a request line. As the server closes
  // after its refusal, the loop needs a new client for each.
  for (const std::string raw : {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET model.glb HTTP/1.1\r\nHost: x\r\n\r\n",
                                "NOT HTTP AT ALL\r\n\r\n"}) {
    SCOPED_TRACE(raw);
    Client client(server_->port());
    client.send(raw);
    const Response response = client.receive();
    EXPECT_EQ(response.status, 400u);
    EXPECT_EQ(response.field("connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
  }
}

TEST_F(Serving, RefusesOversizedHeaders) {
  Client client(server_->port());
  // The cookie is 71680 bytes long and has to exceed what the server takes for a request head. If
  // that limit is raised past it, this test needs a longer one.
  const Response response = client.exchange("GET", "/", "Cookie: " + std::string(70 * 1024, 'a') + "\r\n");
  EXPECT_EQ(response.status, 431u);
}

// How a client goes away after asking for a large body and reading a little of it.
struct VanishCase {
  // Becomes the test's name, so it must be unique and made of characters GoogleTest allows there.
  const char* behaviour;
  std::string request;
  bool half_close_first;  // sends FIN after the request, so the reset finds the server in CLOSE_WAIT
};

class ClientVanishingMidBody : public testing::TestWithParam<VanishCase> {};

// A server that knows its names answers requests to them from its own pages and from programs
// that name no origin; another name (a rebound one, another port) or another page's origin gets
// the refusal, whatever the method.
TEST(OwnHosts, RefuseRequestsToOtherNamesAndFromOtherOrigins) {
  // The server really listens on a port the system picked, not on 8000. What counts is the text of
  // the Host field against this list.
  SiteServer server({}, {"localhost:8000", "127.0.0.1:8000", "[::1]:8000"});
  struct Case {
    const char* head;
    unsigned status;
  };
  // The heads lack their blank line, which the loop adds. All go over one connection, so a refusal
  // must leave it open; the HTTP/1.0 case asks for keep-alive for that reason, and is refused for
  // having no Host. With two Host fields the first decides. An Origin may be another of the
  // server's own names, but its scheme and port must fit, and an empty Origin is refused while an
  // absent one is not.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: localhost:8000\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: [::1]:8000\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: LocalHost:8000\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: evil.example:8000\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: localhost.evil.example:8000\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: localhost:8001\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: localhost\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: evil.example:8000\r\nHost: localhost:8000\r\n", 403},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n", 403},
      {"POST / HTTP/1.1\r\nHost: localhost:8000\r\nOrigin: http://localhost:8000\r\nContent-Length: 0\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: localhost:8000\r\nOrigin: http://127.0.0.1:8000\r\n", 200},
      {"POST / HTTP/1.1\r\nHost: localhost:8000\r\nOrigin: http://127.0.0.1:9000\r\nContent-Length: 0\r\n", 403},
      {"POST / HTTP/1.1\r\nHost: localhost:8000\r\nOrigin: https://localhost:8000\r\nContent-Length: 0\r\n", 403},
      {"POST / HTTP/1.1\r\nHost: localhost:8000\r\nOrigin: null\r\nContent-Length: 0\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: localhost:8000\r\nOrigin:\r\n", 403},
      {"HEAD / HTTP/1.1\r\nHost: 169.254.77.1:8000\r\n", 403},
  };
  Client client(server.port());
  for (const auto& [head, status] : cases) {
    client.send(std::string(head) + "\r\n");
    const bool is_head = std::string_view(head).starts_with("HEAD");
    const Response response = client.receive(is_head);
    EXPECT_EQ(response.status, status) << head;
    if (status == 403) {
      EXPECT_EQ(response.body, is_head ? "" : "403 forbidden\n") << head;
    }
  }
}

TEST_P(ClientVanishingMidBody, LeavesTheServerServing) {
  SiteServer server;
  // The server shares this process, so a crash in it, or a signal such as SIGPIPE from writing to
  // a reset connection, would end the whole test program and not just one request.
  for (int round = 0; round < 3; ++round) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.open(tcp::v4());
    // Set before connecting, since the receive window is first announced in the handshake. A small
    // buffer leaves most of the body on the server's side, so the reset catches it with bytes
    // still to send.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::address_v4::loopback(), server.port()});
    asio::write(socket, asio::buffer(GetParam().request));
    if (GetParam().half_close_first) socket.shutdown(tcp::socket::shutdown_send);
    std::array<char, 16 * 1024> some{};
    // Returns only once all 16 KiB are in, so the server is known to be sending its body when the
    // connection goes away.
    asio::read(socket, asio::buffer(some));
    // Closing with unread bytes and no linger resets the connection at once.
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();
  }
  // A fresh connection after three rounds shows that the vanished clients did not stop the server
  // from answering others.
  Client client(server.port());
  EXPECT_EQ(client.exchange("GET", "/").body, kLanding);
}

// The sizes are chosen to stay mid-body. Ranges 0-9 and 100- add up to 90 bytes less than
// huge.glb, so they come as multipart and not as the whole file. The 60001 bytes of world.glb are
// well over the 16384 the client reads.
INSTANTIATE_TEST_SUITE_P(
    EveryBodyPath, ClientVanishingMidBody,
    testing::Values(
        VanishCase{"SplicedBodyThenReset", "GET /huge.glb HTTP/1.1\r\nHost: x\r\n\r\n", false},
        VanishCase{"SplicedBodyThenHalfCloseAndReset", "GET /huge.glb HTTP/1.1\r\nHost: x\r\n\r\n", true},
        VanishCase{"MultipartBodyGathered", "GET /huge.glb HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9,100-\r\n\r\n", true},
        VanishCase{"SmallBodyGathered", "GET /world.glb HTTP/1.1\r\nHost: x\r\nRange: bytes=0-60000\r\n\r\n", true}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// What a connection has sent when the server stops waiting for it.
struct StalledCase {
  const char* behaviour;
  std::string sent;
  bool answered_first;  // a whole request went first, and its answer is read
};

class StalledConnection : public testing::TestWithParam<StalledCase> {};

// With `answered_first` the reply is read in full before the wait, since `closed_by_server` would
// take a leftover byte for a connection still in use. Idle and read deadlines are equal, so the
// test does not depend on which of them applies.
TEST_P(StalledConnection, IsClosedAfterItsDeadline) {
  SiteServer server({.idle = std::chrono::milliseconds(300), .read = std::chrono::milliseconds(300)});
  Client client(server.port());
  if (GetParam().answered_first) {
    EXPECT_EQ(client.exchange("GET", "/").status, 200u);
  }
  if (!GetParam().sent.empty()) client.send(GetParam().sent);
  EXPECT_TRUE(client.closed_by_server());
}

// The cut-short head lacks only its blank line, and the cut-short body has sent 3 of the 10 bytes
// it promised.
INSTANTIATE_TEST_SUITE_P(IdleOrUnfinished, StalledConnection,
                         testing::Values(StalledCase{"FreshConnectionSendingNothing", "", false},
                                         StalledCase{"KeptAliveConnectionAfterItsAnswer", "", true},
                                         StalledCase{"RequestHeadCutShort", "GET / HTTP/1.1\r\nHost: x\r\n", false},
                                         StalledCase{"RequestBodyCutShort",
                                                     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
                                                     true}),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// A client that asks for a large file and never reads it is reset once the reply's deadline
// has passed, rather than holding the connection and its unsent bytes for as long as it likes.
TEST(StalledConnection, IsResetWhenItStopsReadingItsReply) {
  // The idle and read deadlines are a hundred times the write deadline, so it is the write
  // deadline that runs out first. The file must be larger than the socket buffers: a small reply
  // would be handed over whole and leave no write waiting.
  SiteServer server(
      {.idle = std::chrono::seconds(30), .read = std::chrono::seconds(30), .write = std::chrono::milliseconds(300)});
  Client client(server.port());
  client.send("GET /huge.glb HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(client.reset_by_server());
}

TEST(StalledConnection, LeavesOtherConnectionsServed) {
  // Thirty seconds keep the unfinished request open while the second client is served, so the
  // answer cannot be owed to the first having been dropped.
  SiteServer server({.idle = std::chrono::seconds(30), .read = std::chrono::seconds(30)});
  Client stalled(server.port());
  stalled.send("GET / HTTP/1.1\r\nHost: x\r\n");
  Client browser(server.port());
  EXPECT_EQ(browser.exchange("GET", "/model.glb").body, kModel);
}

// Neither server is run: `listen` alone takes the port and reports the error, and an error code
// that tests false means success. `first` has to stay alive while `second` tries its port.
TEST(HttpServerListen, ReportsAPortInUse) {
  const FileSet files(kFiles);
  const SiteHandler handler(files);
  HttpServer first(handler, 1);
  ASSERT_FALSE(first.listen({asio::ip::address_v4::loopback(), 0}));
  HttpServer second(handler, 1);
  EXPECT_TRUE(second.listen({asio::ip::address_v4::loopback(), first.port()}));
}

// These headers are well formed, so the result must be "no overlap" and not "malformed". With a
// size of 0 there is no last byte to count a suffix from or to cut an open range to, and even 0-0
// lies past the end.
TEST(ByteRanges, AnEmptyFileSatisfiesNoRange) {
  for (const char* header : {"bytes=-71", "bytes=0-", "bytes=0-0", "bytes=0-,-71,2-3"}) {
    EXPECT_TRUE(std::holds_alternative<RangeNoOverlap>(parse_ranges(header, 0))) << header;
  }
}

}  // namespace
}  // namespace kd
