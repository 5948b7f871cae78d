// See service.hpp.
#include "realtime/service.hpp"

#include "realtime/ids.hpp"
#include "realtime/ws_framing.hpp"

#include "auth/rate_limiter.hpp"
#include "log.hpp"
#include "request_target.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

namespace kelto::realtime {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// Public calls that reach the connections or rooms post their work to one io_context, so that only
// its thread touches ctx_. An upgrade goes from accept to accept_here, which either answers it
// with an HTTP error or hands its transport to a new WsConnection. Two timers drive the rest: one
// sweeps connections, votes and held keys at a steady period, the other releases what the hub
// holds back. start() must come before the rooms' own thread can serve anything, and stop() closes
// connections and the link before that thread ends.
constexpr std::string_view kWebsocketPath = "/realtime/v1/websocket";

// Loops run over this copy because ending a connection may change ctx.connections under them; the
// shared pointers also keep each connection alive until the loop is done.
std::vector<std::shared_ptr<WsConnection>> snapshot(const Context& ctx) {
  std::vector<std::shared_ptr<WsConnection>> all;
  all.reserve(ctx.connections.size());
  for (WsConnection* s : ctx.connections) all.push_back(s->shared_from_this());
  return all;
}

// Answers an upgrade this server cannot serve, then closes.
void refuse_upgrade(std::unique_ptr<Transport> transport, const UpgradeRequest& request, http::status status,
                    std::string_view why) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, "application/json");
  if (status == http::status::upgrade_required) response.set(http::field::sec_websocket_version, "13");
  response.body() = "{\"message\":";
  append_json_string(response.body(), why);
  response.body() += '}';
  response.keep_alive(false);
  response.prepare_payload();
  std::ostringstream wire;
  wire << response;
  auto bytes = std::make_shared<std::string>(std::move(wire).str());
  std::shared_ptr<Transport> t = std::move(transport);
  // The write is asynchronous and net::buffer owns nothing, so the handler holds both the bytes
  // and the transport until the write has ended.
  t->write({net::buffer(*bytes)}, [t, bytes](beast::error_code) { t->close(); });
  log_request("GET", kWebsocketPath, response.result_int(), {});
}

}  // namespace

// Members are initialised in the order the class declares them: own_io_ must exist before io_
// refers to it, and io_ and node_id_ before ctx_ and the timers use them. Without a link factory
// the node id stays empty and the hub is given no link.
Service::Service(const Limits& limits, Auth auth, std::uint64_t ref_seed, const NodeLinkFactory& link,
                 net::io_context* shared_io)
    : limits_(limits),
      auth_(std::move(auth)),
      node_id_(link ? make_node_id() : std::string()),
      own_io_(shared_io ? nullptr : std::make_unique<net::io_context>(1)),
      io_(shared_io ? *shared_io : *own_io_),
      ctx_{io_, limits_, auth_, Hub(ref_seed, limits_.room_rules, node_id_), {}, {}},
      sweep_timer_(io_),
      hold_timer_(io_) {
  ctx_.hub.limit_joins(limits_.join_rate, limits_.join_burst, std::chrono::steady_clock::now());
  ctx_.hub.set_interest(limits_.interest);
  ctx_.hub.set_hold_timer([this](std::chrono::steady_clock::time_point due) { arm_hold(due); });
  if (link) {
    link_ = link(io_, ctx_.hub, node_id_);
    ctx_.hub.set_link(link_.get());
  }
}

Service::~Service() { stop(); }

void Service::start() {
  // The first sweep and the link are set up before the thread exists, so nothing here runs
  // alongside a handler on an own io_context. On a shared one, start() ends after this and whoever
  // owns the context runs it.
  schedule_sweep();
  if (link_) link_->start();
  if (!own_io_) return;
  // Without this guard run() would return as soon as no work was pending, and the thread would
  // end.
  work_.emplace(io_.get_executor());
  thread_ = std::thread([this] {
    // An exception from a handler leaves run(), but the context is not stopped by it, so calling
    // run() again carries on with the remaining handlers. A normal return means the work has run
    // out, and ends the thread.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        log_line(std::string("realtime: unexpected error: ") + e.what());
      }
    }
  });
}

void Service::stop() {
  // The destructor calls stop() too; the flag makes a second call do nothing.
  if (std::exchange(stopped_, true)) return;
  if (!own_io_) return close_all([] {});
  if (!thread_.joinable()) return;
  // The work guard is dropped only in the `done` callback, so the thread keeps running while the
  // link shuts down. The join waits for that, so with an own thread stop() must be called from a
  // different one.
  net::post(io_, [this] { close_all([this] { work_.reset(); }); });
  thread_.join();
}

void Service::close_all(std::function<void()> done) {
  sweep_timer_.cancel();
  hold_timer_.cancel();
  // Connections end before the link stops, so that the leaves they cause can still reach the other
  // nodes.
  for (auto& s : snapshot(ctx_)) s->finish({}, 0);
  if (link_)
    link_->stop(std::move(done));
  else
    done();
}

void Service::finish_remote_clients() {
  net::post(io_, [this] {
    for (auto& s : snapshot(ctx_)) {
      boost::system::error_code ec;
      const auto address = net::ip::make_address(s->client_address(), ec);
      // An address that cannot be parsed counts as remote, and its connection is ended.
      if (ec || !address.is_loopback()) s->finish({}, 0);
    }
  });
}

void Service::finish_banned() {
  if (!auth_.banned) return;
  net::post(io_, [this] {
    for (auto& s : snapshot(ctx_)) {
      // The address is asked about first, then each account until one gives a reason; the first
      // reason found is the one the client is told.
      std::optional<std::string> why = auth_.banned({}, s->client_address());
      for (const std::string& uid : s->subjects()) {
        if (!why) why = auth_.banned(uid, {});
      }
      if (!why) continue;
      // The page is told why before its socket goes, so it does not take the end for a lost link.
      std::string notice = "{\"message\":";
      append_json_string(notice, *why);
      ctx_.hub.tell(*s, "banned", notice + '}');
      s->finish("banned", 1008, true);
    }
  });
}

// An account with three connections from two addresses yields two entries, since repeats are
// dropped. With no connection open, `done` still runs, with an empty list.
void Service::addresses_of(std::string account, std::function<void(std::vector<std::string>)> done) {
  net::post(io_, [this, account = std::move(account), done = std::move(done)] {
    std::vector<std::string> addresses;
    for (auto& s : snapshot(ctx_)) {
      const auto& subjects = s->subjects();
      if (std::find(subjects.begin(), subjects.end(), account) != subjects.end() &&
          std::find(addresses.begin(), addresses.end(), s->client_address()) == addresses.end())
        addresses.push_back(s->client_address());
    }
    done(std::move(addresses));
  });
}

void Service::accept(UpgradedSocket connection, UpgradeRequest request, std::string client_address,
                     std::string early_bytes) {
  // The lambda is `mutable` so that the socket, request and strings it captured can be moved on to
  // accept_here; in a const one they could not be.
  net::post(io_, [this, connection = std::move(connection), request = std::move(request),
                  client_address = std::move(client_address), early_bytes = std::move(early_bytes)]() mutable {
    accept_here(make_transport(io_, std::move(connection), ctx_.scratch), std::move(request), std::move(client_address),
                std::move(early_bytes));
  });
}

void Service::accept_here(std::unique_ptr<Transport> transport, UpgradeRequest request, std::string client_address,
                          std::string early_bytes) {
  auto target = parse_request_target(request.target());
  // A request without `vsn` is looked up as the empty string, and an unparsable target is refused
  // in the same way as an unsupported version.
  auto framing = target ? framing_for_vsn(target->param("vsn").value_or("")) : std::nullopt;
  if (!framing) return refuse_upgrade(std::move(transport), request, http::status::bad_request, "unsupported vsn");
  if (request[http::field::sec_websocket_version] != "13")
    return refuse_upgrade(std::move(transport), request, http::status::upgrade_required,
                          "WebSocket version 13 required");
  std::string_view key = request[http::field::sec_websocket_key];
  if (key.empty() || key.size() > 64)
    return refuse_upgrade(std::move(transport), request, http::status::bad_request, "bad Sec-WebSocket-Key");
  if (auth_.banned) {
    if (auto why = auth_.banned({}, client_address))
      return refuse_upgrade(std::move(transport), request, http::status::forbidden, *why);
  }
  // Looking up with find adds no entry for an address that is then refused. With a limit of 4, the
  // fifth connection of a client group is turned away while four are counted.
  if (auto it = ctx_.per_address.find(client_group(client_address));
      it != ctx_.per_address.end() && it->second >= limits_.connections_per_address)
    return refuse_upgrade(std::move(transport), request, http::status::too_many_requests,
                          "too many connections from this address");
  auto connection = std::make_shared<WsConnection>(ctx_, std::move(transport), *framing, std::move(client_address));
  connection->start(websocket_accept_key(key), std::move(early_bytes));
}

void Service::deliver(std::vector<HttpBroadcast> messages) {
  net::post(io_, [this, messages = std::move(messages)] {
    for (const HttpBroadcast& m : messages) ctx_.hub.broadcast(nullptr, m.topic, m.event, m.payload_json, m.claim);
  });
}

void Service::schedule_sweep() {
  // A fifth of the idle timeout, kept between 20 ms and 1 s: a 2 s timeout sweeps every 400 ms, a
  // 60 s one every second rather than every 12. The timer fires once, so each sweep arms the next,
  // and a cancelled wait ends the chain.
  auto period = std::clamp<std::chrono::milliseconds>(limits_.idle_timeout / 5, std::chrono::milliseconds(20),
                                                      std::chrono::milliseconds(1000));
  sweep_timer_.expires_after(period);
  sweep_timer_.async_wait([this](beast::error_code ec) {
    if (ec) return;
    sweep();
    schedule_sweep();
  });
}

void Service::arm_hold(std::chrono::steady_clock::time_point due) {
  // One timer for every room: all hold for the same time, so the one armed is never later
  // than a hold that starts after it.
  if (std::exchange(hold_armed_, true)) return;
  hold_timer_.expires_at(due);
  hold_timer_.async_wait([this](beast::error_code ec) {
    // Cleared before release_held runs, as arm_hold ignores calls while the flag is set: otherwise
    // the next due time would be dropped and later holds never released.
    hold_armed_ = false;
    if (ec) return;
    if (auto next = ctx_.hub.release_held()) arm_hold(*next);
  });
}

void Service::sweep() {
  auto now = WsConnection::Clock::now();
  for (auto& s : snapshot(ctx_)) s->sweep(now);
  ctx_.hub.expire_votes(now);
  ctx_.hub.expire_held_keys(now);
}

}  // namespace kelto::realtime
