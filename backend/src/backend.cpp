/*
 * Builds a main and a network listener over one io_context, one store, one ban list and one
 * realtime hook, and serves both with the threads that run that context. Opening and closing the
 * network listener and shutting down are posted to the context, so they take effect only while its
 * loops run. A timer rereads the bans from the store, while ban_guest writes new ones and puts
 * them in force itself.
 */
#include "backend.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <memory>

#include "log.hpp"
#include "wall_clock.hpp"

namespace kelto {
namespace {

// Works on a copy, so the main listener keeps its own host list.
Settings for_the_network(Settings settings) {
  settings.allowed_hosts.clear();
  return settings;
}

}  // namespace

// The two apps differ in their settings and sign-up limiters; the rest, the report limiter
// included, is shared. A budget's hourly count is also its burst, so a budget of 200 can be spent
// at once and then refills at 200 an hour.
Backend::Backend(const Settings& settings, db::Storage& db, const BackendPlugins& plugins)
    : settings_(settings),
      network_settings_(for_the_network(settings)),
      db_(db),
      accounts_(db, settings),
      signup_limiter_(settings.signup_per_hour, settings.signup_burst),
      signup_budget_(settings.signup_budget_per_hour, settings.signup_budget_per_hour),
      network_signup_limiter_(settings.signup_per_hour, settings.signup_burst),
      network_signup_budget_(settings.signup_budget_per_hour, settings.signup_budget_per_hour),
      report_limiter_(settings.reports_per_hour, settings.reports_per_hour),
      io_(static_cast<int>(settings.threads)),
      ban_timer_(io_),
      realtime_(realtime::make_hook(io_, settings, bans_, plugins.node_link)),
      app_{settings, db, accounts_, signup_limiter_, signup_budget_, report_limiter_, bans_, realtime_, plugins.site},
      network_app_{network_settings_,
                   db,
                   accounts_,
                   network_signup_limiter_,
                   network_signup_budget_,
                   report_limiter_,
                   bans_,
                   realtime_,
                   plugins.site},
      server_(io_, app_, plugins.start_connection),
      network_server_(io_, network_app_) {
  boost::asio::post(io_, [this] { check_bans(); });
}

Backend::~Backend() {
  stop();
  for (auto& t : threads_) t.join();
}

boost::system::error_code Backend::listen(const std::string& address, unsigned short port) {
  auto ec = server_.listen(address, port);
  if (!ec) server_.start();
  return ec;
}

boost::system::error_code Backend::listen_network(const std::string& address, unsigned short port) {
  // On the listener's own strand, after any close still on its way.
  std::promise<boost::system::error_code> listened;
  // Capturing by reference works because this call blocks until the handler has run. Called from
  // the only run loop, or before one runs, it would wait forever.
  boost::asio::post(network_server_.executor(), [&] {
    auto ec = network_server_.listen(address, port);
    if (!ec) network_server_.start();
    listened.set_value(ec);
  });
  return listened.get_future().get();
}

void Backend::close_network() {
  network_server_.stop();
  // Returns once the listener is closed: the stop runs on the listener's strand before this.
  std::promise<void> closed;
  boost::asio::post(network_server_.executor(), [&] { closed.set_value(); });
  closed.get_future().wait();
  if (realtime_.finish_remote_clients) realtime_.finish_remote_clients();
}

void Backend::run() {
  // Starts at 1 because the calling thread is a worker too: with threads = 4 this adds 3.
  for (unsigned i = 1; i < settings_.threads; ++i) threads_.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& t : threads_) t.join();
  // Joined threads are dropped here, or the destructor would join them again, which throws.
  threads_.clear();
}

void Backend::start() {
  // At least one thread even when the setting is 0, since the caller does not help here as it does
  // in run.
  for (unsigned i = 0; i < std::max(settings_.threads, 1u); ++i) threads_.emplace_back([this] { io_.run(); });
}

void Backend::check_bans() {
  // One read at a time: a slow store is not asked again while it has not answered.
  if (!reading_bans_.exchange(true)) {
    db_.dispatch([this] {
      try {
        // When the read throws, replace is not reached and the earlier bans stay in force.
        bans_.replace(db_.bans(true, unix_seconds_now()));
        if (realtime_.finish_banned) realtime_.finish_banned();
      } catch (const std::exception& e) {
        log_line(std::string("cannot read the bans: ") + e.what());
      }
      reading_bans_ = false;
    });
  }
  // Set again whether or not a read is still under way, so the checks go on while the store is
  // slow.
  ban_timer_.expires_after(std::chrono::milliseconds(settings_.ban_check_ms));
  ban_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) check_bans();
  });
}

bool Backend::ban_guest(const std::string& account) {
  if (!realtime_.addresses_of) return false;
  // Shared with the callback, which may still answer after the wait below has given up.
  auto found = std::make_shared<std::promise<std::vector<std::string>>>();
  auto addresses = found->get_future();
  realtime_.addresses_of(account, [found](std::vector<std::string> a) { found->set_value(std::move(a)); });
  if (addresses.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
  std::vector<std::string> from = addresses.get();
  const auto on_this_computer = [](const std::string& a) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(a, ec);
    // Text that is no address counts as this computer, so the ban is refused.
    return ec || address.is_loopback();
  };
  // One local address among several is enough to refuse, before anything is written.
  if (from.empty() || std::any_of(from.begin(), from.end(), on_this_computer)) return false;
  const std::int64_t now = unix_seconds_now();
  // In force at once, not at the next read of the bans.
  bans_.replace(db::wait_for(db_, [&] {
    db_.add_ban({0, db::Ban::Kind::account, account, "removed by the host", now, {}, {}});
    for (const std::string& a : from) db_.add_ban({0, db::Ban::Kind::address, a, "removed by the host", now, {}, {}});
    // Read back after the inserts, so the list that replaces the old one holds the earlier bans as
    // well.
    return db_.bans(true, now);
  }));
  if (realtime_.finish_banned) realtime_.finish_banned();
  return true;
}

void Backend::stop() {
  // The listener and the sockets belong to the run loops: they are closed from one of them.
  boost::asio::post(io_, [this] {
    ban_timer_.cancel();
    server_.stop();
    network_server_.stop();
    if (realtime_.on_stop) realtime_.on_stop();
    // Comes last, since handlers still queued when the context stops are not run.
    io_.stop();
  });
}

}  // namespace kelto
