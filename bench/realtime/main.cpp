// kelto-bench-realtime: load on the realtime rooms of a real kelto-backend.
//   1. N members in one room, each tracking presence and broadcasting a page-like `state` at
//      12.5 Hz: delivered messages a second (against the N x (N-1) x 12.5 expected),
//      end-to-end latency p50/p99 from the send time in each payload, the server's CPU and
//      resident memory. The same room spread over two nodes sharing a Redis (--nodes) shows
//      what crossing nodes costs. --transports ws,wss runs each room over WebSocket and over
//      WebSocket on TLS (the backend's own, a self-signed certificate), for what TLS costs.
//      --interest off,on runs each room with every state sent to everyone and with the
//      server's interest rule at its default settings (members stand spread over the world,
//      200 m across); with interest the delivered share is of what the rule asks for (each
//      member's nearest at the full rate, the rest at 1 Hz), and the cost per delivery is what
//      to compare. A capacity table follows, derived from the measured server time per
//      delivery.
//   2. Idle joined connections (rooms of 25, presence tracked, heartbeats only): the server's
//      memory per connection and how many fit in 100 MB.
// The clients run on one thread of this process, on the same machine as the server.
#include "backend_process.hpp"
#include "room_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace net = boost::asio;
using namespace kelto::bench;

namespace {

constexpr const char* kDefaultKey = "sb_publishable_keltodovi_local_default_key0001";
constexpr double kPageRateHz = 12.5;
constexpr std::size_t kIdleRoomSize = 25;

struct Options {
  std::string backend = "build/bin/kelto-backend";
  // With a launcher: a room of `carried_clients` through its backend against the standalone one.
  std::string launcher;
  int carried_clients = 30;
  std::vector<int> sizes{25, 50, 100, 200};
  // Nodes the members are spread over; more than one share a Redis.
  std::vector<int> nodes{1, 2};
  std::vector<std::string> transports{"ws"};
  std::vector<std::string> interest{"off"};
  int seconds = 10;
  int idle = 10000;
};

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

net::awaitable<void> sleep_for(Clock::duration d) {
  net::steady_timer t(co_await net::this_coro::executor, d);
  co_await t.async_wait(net::use_awaitable);
}

// Connects `count` members (at most 200 handshakes in flight) and waits until all are in.
template <class Client>
net::awaitable<void> connect_all(net::io_context& io, Run& run, std::vector<std::unique_ptr<Client>>& clients) {
  for (std::size_t i = 0; i < clients.size(); ++i) {
    net::co_spawn(io, clients[i]->run(), net::detached);
    while (i + 1 - run.connected - run.failed >= 200) co_await sleep_for(std::chrono::milliseconds(5));
  }
  while (run.connected + run.failed < clients.size()) co_await sleep_for(std::chrono::milliseconds(20));
}

double percentile(std::vector<std::uint32_t>& v, double p) {
  if (v.empty()) return 0;
  auto k = static_cast<std::size_t>(p * (v.size() - 1));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k] / 1000.0;
}

// Every simulated client connects from the loopback address, which the per-address limit
// would otherwise cap, and all join at once, which the server's join budget would refuse past
// its burst (these clients do not retry a refused join as pages do).
const std::vector<std::string> kCrowdSettings = {"--realtime-connections-per-address", "1000000",
                                                 "--realtime-join-burst", "1000000"};

// What each room run cost the servers, by whether interest was on, for the capacity table:
// states a second that the nodes handled (every node handles every state of the room), messages
// delivered a second, and the servers' cores (all nodes and Redis).
struct Cost {
  double states = 0;
  double deliveries = 0;
  double cores = 0;
};
std::map<std::string, std::vector<Cost>> costs;

// Deliveries a room of n members owes per state sent, each member sending `rate` a second:
// every other member, or with interest at its defaults the members whose nearest the sender is
// (24 within 40 m, by where the members stand) and to the rest the first state of each far
// period (1 s; at the page's 12.5 Hz one state of every 13).
double asked_per_state(int n, bool interest, double rate) {
  constexpr std::size_t kNear = 24;
  constexpr double kRadius = 40;
  constexpr int kThreshold = 50;
  if (!interest || n <= kThreshold || rate <= 0) return n - 1;
  const double far_share = 1.0 / std::ceil(rate - 1e-9);
  double total = 0;
  for (int r = 0; r < n; ++r) {
    std::size_t within = 0;
    for (int s = 0; s < n; ++s) {
      Spot a = spot_of(r), b = spot_of(s);
      if (s != r && std::hypot(a.x - b.x, a.z - b.z) <= kRadius) ++within;
    }
    std::size_t near = std::min(within, kNear);
    total += static_cast<double>(near) + static_cast<double>(static_cast<std::size_t>(n - 1) - near) * far_share;
  }
  return total / n;
}

// Returns the messages delivered a second. `launcher`: the one node is the launcher's backend.
template <class Stream>
double room_run(const Options& opt, int n, int node_count, const std::string& interest,
                const std::string& launcher = {}) {
  constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
  std::optional<RedisProcess> redis;
  std::vector<std::string> args = kCrowdSettings;
  // On: the server's default interest settings. Off: every state to everyone.
  if (interest == "off") args.insert(args.end(), {"--realtime-interest-threshold", "0"});
  if (node_count > 1) {
    redis.emplace();
    args.insert(args.end(), {"--redis", redis->url()});
  }
  std::vector<std::unique_ptr<BackendProcess>> nodes;
  if (!launcher.empty())
    nodes.push_back(std::make_unique<BackendProcess>(BackendProcess::Carried{}, launcher));
  else
    for (int i = 0; i < node_count; ++i) nodes.push_back(std::make_unique<BackendProcess>(opt.backend, args, kTls));
  // The servers' CPU: every node plus Redis.
  auto server_sched = [&] {
    SchedTimes t = redis ? redis->sched() : SchedTimes{};
    for (const auto& b : nodes) {
      SchedTimes s = b->sched();
      t.running_s += s.running_s;
      t.waiting_s += s.waiting_s;
    }
    return t;
  };
  net::io_context io(1);
  Run run;
  net::ssl::context tls(net::ssl::context::tls_client);
  if (kTls) run.tls = &tls;
  for (const auto& b : nodes) run.servers.push_back({net::ip::make_address("127.0.0.1"), b->port()});
  run.key = kDefaultKey;
  run.latency_us.reserve(static_cast<std::size_t>(n * (n - 1) * kPageRateHz * (opt.seconds + 1)));
  std::vector<std::unique_ptr<RoomClient<Stream>>> clients;
  for (int i = 0; i < n; ++i)
    clients.push_back(std::make_unique<RoomClient<Stream>>(io, run, "realtime:radidezez:bench", i, true));

  SchedTimes server, client;  // over the window, in cores
  std::size_t rss = 0;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        co_await connect_all(io, run, clients);
        co_await sleep_for(std::chrono::seconds(2));  // warm-up
        SchedTimes server0 = server_sched(), client0 = sched_times(0);
        run.window_start = Clock::now();
        run.window_end = run.window_start + std::chrono::seconds(opt.seconds);
        co_await sleep_for(run.window_end - run.window_start);
        SchedTimes server1 = server_sched(), client1 = sched_times(0);
        server = {(server1.running_s - server0.running_s) / opt.seconds,
                  (server1.waiting_s - server0.waiting_s) / opt.seconds};
        client = {(client1.running_s - client0.running_s) / opt.seconds,
                  (client1.waiting_s - client0.waiting_s) / opt.seconds};
        for (const auto& b : nodes) rss += b->rss_bytes();
        co_await sleep_for(std::chrono::seconds(2));  // drain what was sent in the window
        run.sending = false;
        for (auto& c : clients) c->close();
      },
      net::detached);
  io.run();

  if (run.failed) std::printf("(%zu connections failed)\n", run.failed);
  const double rate = static_cast<double>(run.sent_in_window) / opt.seconds / n;
  double expected = static_cast<double>(run.sent_in_window) * asked_per_state(n, interest == "on", rate);
  costs[interest].push_back({static_cast<double>(run.sent_in_window) * node_count / opt.seconds,
                             run.received_in_window / double(opt.seconds), server.running_s});
  std::printf(
      "| %5d | %-8s | %-9s | %4d | %9.0f | %12.0f | %12.0f | %8.3f%% | %7.2f | %7.2f | %5.2f / %4.2f | %9.1f | %5.2f / "
      "%4.2f "
      "|%s\n",
      node_count, interest.c_str(), launcher.empty() ? (kTls ? "wss" : "ws") : "launcher", n,
      run.sent_in_window / double(opt.seconds), run.received_in_window / double(opt.seconds), n * (n - 1) * kPageRateHz,
      expected > 0 ? 100.0 * run.received_in_window / expected : 0.0, percentile(run.latency_us, 0.50),
      percentile(run.latency_us, 0.99), server.running_s, server.waiting_s, rss / 1048576.0, client.running_s,
      client.waiting_s, run.dropped ? (" " + std::to_string(run.dropped) + " dropped by the server").c_str() : "");
  std::fflush(stdout);
  return run.received_in_window / double(opt.seconds);
}

// Deliveries a second in a room of m members at the page's rate: everyone to everyone, or with
// interest at its defaults (each member's 24 nearest at the full rate, the rest at 1 Hz; rooms
// up to 50 members as without it), members standing close enough that each has 24 near.
double room_deliveries(double m, bool interest) {
  constexpr double kNear = 24, kFarRate = 1, kThreshold = 50;
  if (!interest || m <= kThreshold) return m * (m - 1) * kPageRateHz;
  return m * (kNear * kPageRateHz + (m - 1 - kNear) * kFarRate);
}

// Server time as a cost per state handled by a node plus a cost per delivery (least squares
// over the runs of one mode); one term alone when the runs cannot tell them apart.
struct CostModel {
  double per_state = 0;     // core-seconds
  double per_delivery = 0;  // core-seconds
};
CostModel fit(const std::vector<Cost>& runs) {
  double ss = 0, sd = 0, dd = 0, sc = 0, dc = 0, c = 0, d = 0;
  for (const Cost& r : runs) {
    ss += r.states * r.states, sd += r.states * r.deliveries, dd += r.deliveries * r.deliveries;
    sc += r.states * r.cores, dc += r.deliveries * r.cores, c += r.cores, d += r.deliveries;
  }
  double det = ss * dd - sd * sd;
  if (runs.size() >= 2 && det > 1e-9 * ss * dd) {
    CostModel m{(sc * dd - dc * sd) / det, (dc * ss - sc * sd) / det};
    if (m.per_state >= 0 && m.per_delivery > 0) return m;
  }
  return {0, d > 0 ? c / d : 0};
}

// What nodes carry, from the cost model of the runs above: each node's rooms live on one
// realtime thread, planned at 70 % of a core; every node handles every state of a room it has
// members of, and the deliveries are shared among the nodes.
void capacity_table() {
  if (costs.empty()) return;
  constexpr double kPlannedCore = 0.7;
  std::printf(
      "\nCapacity derived from the measured server time (all nodes and Redis), one realtime thread per\n"
      "node planned at %.0f%% of a core, members spread evenly over the nodes:\n\n",
      kPlannedCore * 100);
  std::map<std::string, CostModel> models;
  for (const auto& [mode, runs] : costs) {
    models[mode] = fit(runs);
    std::printf("  interest %-3s: %.2f us per state a node handles, %.2f us per delivery\n", mode.c_str(),
                1e6 * models[mode].per_state, 1e6 * models[mode].per_delivery);
  }
  std::printf(
      "\n| members per room | interest | deliveries/s | nodes for one room | rooms per node |\n"
      "|------------------|----------|--------------|--------------------|----------------|\n");
  for (double m : {25.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0}) {
    for (const auto& [mode, model] : models) {
      if (model.per_delivery <= 0) continue;
      double d = room_deliveries(m, mode == "on");
      double per_state = model.per_state * kPageRateHz * m;  // on every node of the room
      double room = per_state + model.per_delivery * d;      // the room alone on one node
      char nodes[32];
      if (per_state < kPlannedCore)
        std::snprintf(nodes, sizeof nodes, "%.1f", model.per_delivery * d / (kPlannedCore - per_state));
      else
        std::snprintf(nodes, sizeof nodes, "none suffice");
      std::printf("| %16.0f | %-8s | %12.0f | %18s | %14.1f |\n", m, mode.c_str(), d, nodes, kPlannedCore / room);
    }
  }
}

void idle_run(const Options& opt) {
  BackendProcess backend(opt.backend, kCrowdSettings);
  net::io_context io(1);
  Run run;
  run.servers = {{net::ip::make_address("127.0.0.1"), backend.port()}};
  run.key = kDefaultKey;
  std::vector<std::unique_ptr<RoomClient<PlainStream>>> clients;
  for (int i = 0; i < opt.idle; ++i)
    clients.push_back(std::make_unique<RoomClient<PlainStream>>(
        io, run, "realtime:radidezez:idle-" + std::to_string(i / kIdleRoomSize), i, false));

  std::size_t before = backend.rss_bytes(), after = 0;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        co_await connect_all(io, run, clients);
        co_await sleep_for(std::chrono::seconds(2));
        after = backend.rss_bytes();
        run.sending = false;
        for (auto& c : clients) c->close();
      },
      net::detached);
  io.run();

  double per = run.connected ? double(after - before) / run.connected : 0;
  std::printf("\nIdle joined connections (rooms of %zu, presence tracked, heartbeats only):\n", kIdleRoomSize);
  std::printf("  connected %zu (failed %zu); server RSS %.1f MB before, %.1f MB after\n", run.connected, run.failed,
              before / 1048576.0, after / 1048576.0);
  std::printf("  %.2f KB per connection -> about %.0f connections in 100 MB\n", per / 1024.0,
              per > 0 ? 100.0 * 1048576.0 / per : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--backend")
        opt.backend = value();
      else if (a == "--launcher")
        opt.launcher = value();
      else if (a == "--clients")
        opt.sizes = parse_list(value());
      else if (a == "--nodes")
        opt.nodes = parse_list(value());
      else if (a == "--transports") {
        opt.transports.clear();
        std::stringstream in(value());
        for (std::string t; std::getline(in, t, ',');) {
          if (t != "ws" && t != "wss") throw std::runtime_error("--transports: expected ws or wss, got '" + t + "'");
          opt.transports.push_back(t);
        }
      } else if (a == "--interest") {
        opt.interest.clear();
        std::stringstream in(value());
        for (std::string t; std::getline(in, t, ',');) {
          if (t != "off" && t != "on") throw std::runtime_error("--interest: expected off or on, got '" + t + "'");
          opt.interest.push_back(t);
        }
      } else if (a == "--seconds")
        opt.seconds = std::stoi(value());
      else if (a == "--idle")
        opt.idle = std::stoi(value());
      else {
        std::cout << "usage: kelto-bench-realtime [--backend PATH] [--launcher PATH] [--clients 25,50,100,200] "
                     "[--nodes 1,2] [--transports ws,wss] [--interest off,on] "
                     "[--seconds 10] [--idle 10000]\n";
        return a == "--help" ? 0 : 2;
      }
    } catch (const std::exception& e) {
      std::cerr << "kelto-bench-realtime: " << e.what() << "\n";
      return 2;
    }
  }
  try {
    std::printf("Room of N members, each broadcasting a state at %.1f Hz for %d s (one client thread):\n\n",
                kPageRateHz, opt.seconds);
    std::printf("Cores: time on a CPU / time runnable but waiting for one, per second of the window.\n\n");
    std::printf(
        "Nodes: members spread over that many backends sharing one Redis (server cores and MB: all of them).\n\n");
    std::printf(
        "| nodes | interest | transport | N    | sent/s    | delivered/s  | page rate/s  | delivered | p50 ms  | p99 "
        "ms  | server "
        "cores | "
        "server MB | client cores |\n");
    std::printf(
        "|-------|----------|-----------|------|-----------|--------------|--------------|-----------|---------|-------"
        "--|--------"
        "------|"
        "-----------|--------------|\n");
    for (int n : opt.sizes)
      for (int nodes : opt.nodes)
        for (const auto& interest : opt.interest)
          for (const auto& t : opt.transports)
            t == "wss" ? room_run<TlsStream>(opt, n, nodes, interest) : room_run<PlainStream>(opt, n, nodes, interest);
    capacity_table();
    if (!opt.launcher.empty()) {
      // The launcher's backend runs with its own settings (one thread, the default limits), so the
      // standalone one runs with the defaults too.
      const int n = opt.carried_clients;
      std::printf("\nThe launcher's backend against the standalone one, %d members (ws):\n\n", n);
      const double standalone = room_run<PlainStream>(opt, n, 1, "on");
      const double carried = room_run<PlainStream>(opt, n, 1, "on", opt.launcher);
      std::printf("\ndelivered/s, launcher / standalone: %.3f\n", standalone > 0 ? carried / standalone : 0.0);
    }
    if (opt.idle > 0) idle_run(opt);
  } catch (const std::exception& e) {
    std::cerr << "kelto-bench-realtime: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
