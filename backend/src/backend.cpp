#include "backend.hpp"

#include <boost/asio/post.hpp>

#include <future>

namespace kelto {
namespace {

Settings for_the_network(Settings settings) {
  settings.allowed_hosts.clear();
  return settings;
}

}  // namespace

Backend::Backend(const Settings& settings, db::Storage& db, const BackendPlugins& plugins)
    : settings_(settings),
      network_settings_(for_the_network(settings)),
      accounts_(db, settings),
      signup_limiter_(settings.signup_per_hour, settings.signup_burst),
      signup_budget_(settings.signup_budget_per_hour, settings.signup_budget_per_hour),
      network_signup_limiter_(settings.signup_per_hour, settings.signup_burst),
      network_signup_budget_(settings.signup_budget_per_hour, settings.signup_budget_per_hour),
      io_(static_cast<int>(settings.threads)),
      realtime_(realtime::make_hook(io_, settings, plugins.node_link)),
      app_{settings, db, accounts_, signup_limiter_, signup_budget_, realtime_},
      network_app_{network_settings_, db, accounts_, network_signup_limiter_, network_signup_budget_, realtime_},
      server_(io_, app_, plugins.start_connection),
      network_server_(io_, network_app_) {}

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
  for (unsigned i = 1; i < settings_.threads; ++i) threads_.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void Backend::start() {
  for (unsigned i = 0; i < std::max(settings_.threads, 1u); ++i) threads_.emplace_back([this] { io_.run(); });
}

void Backend::stop() {
  // The listener and the sockets belong to the run loops: they are closed from one of them.
  boost::asio::post(io_, [this] {
    server_.stop();
    network_server_.stop();
    if (realtime_.on_stop) realtime_.on_stop();
    io_.stop();
  });
}

}  // namespace kelto
