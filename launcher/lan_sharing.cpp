#include "lan_sharing.hpp"

#include "random_hex.hpp"

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>

namespace kd {
namespace {

namespace asio = boost::asio;

constexpr auto kAnnounceEvery = std::chrono::seconds(1);
constexpr auto kListenRetryEvery = std::chrono::seconds(5);

asio::ip::udp::endpoint group_endpoint() { return {asio::ip::make_address_v4(std::string(kLanGroup)), kLanGroupPort}; }

}  // namespace

LanSharing::LanSharing(std::optional<SharedBackend> backend, std::string host_name, std::string version)
    : backend_(std::move(backend)),
      host_name_(std::move(host_name)),
      version_(std::move(version)),
      instance_(random_hex(16)),
      rooms_(instance_),
      listener_(io_),
      sender_(io_),
      announce_timer_(io_),
      listen_retry_(io_) {
  listen();
  thread_ = std::thread([this] { io_.run(); });
}

LanSharing::~LanSharing() {
  stop_sharing();
  io_.stop();
  thread_.join();
}

void LanSharing::listen() {
  boost::system::error_code ec;
  listener_.open(asio::ip::udp::v4(), ec);
  // Several programs on one computer may listen to the group.
  if (!ec) listener_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) listener_.bind({asio::ip::address_v4::any(), kLanGroupPort}, ec);
  if (!ec) listener_.set_option(asio::ip::multicast::join_group(group_endpoint().address()), ec);
  if (ec) {
    // No network yet (no route for the group, say): try again later, quietly, since the
    // launcher writes one line at start and no more.
    listener_.close(ec);
    listen_retry_.expires_after(kListenRetryEvery);
    listen_retry_.async_wait([this](boost::system::error_code ec) {
      if (!ec) listen();
    });
    return;
  }
  receive();
}

void LanSharing::receive() {
  listener_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
    if (ec == asio::error::operation_aborted) return;
    // A datagram over the cap fills the buffer (or fails on Windows) and is dropped.
    if (!ec && n < buffer_.size()) rooms_.hear({buffer_.data(), n}, from_.address(), LanRooms::Clock::now());
    receive();
  });
}

bool LanSharing::sharing() const {
  const std::lock_guard lock(mutex_);
  return shared_port_.has_value();
}

bool LanSharing::share(std::string room) {
  if (!backend_) return false;
  const std::lock_guard lock(mutex_);
  room_ = std::move(room);
  if (shared_port_) return true;
  shared_port_ = backend_->open();
  if (!shared_port_) return false;
  asio::post(io_, [this] {
    boost::system::error_code ec;
    if (!sender_.is_open()) {
      sender_.open(asio::ip::udp::v4(), ec);
      // One hop: the announcement stays on the local network.
      if (!ec) sender_.set_option(asio::ip::multicast::hops(1), ec);
    }
    announce_timer_.cancel();
    announce();
  });
  return true;
}

void LanSharing::stop_sharing() {
  if (!backend_) return;
  const std::lock_guard lock(mutex_);
  if (!shared_port_) return;
  shared_port_.reset();
  asio::post(io_, [this] { announce_timer_.cancel(); });
  backend_->close();
}

bool LanSharing::remove_guest(const std::string& account) {
  if (!backend_ || !backend_->remove_guest) return false;
  {
    const std::lock_guard lock(mutex_);
    if (!shared_port_) return false;
  }
  return backend_->remove_guest(account);
}

void LanSharing::announce() {
  std::string datagram;
  {
    const std::lock_guard lock(mutex_);
    if (!shared_port_) return;
    datagram = format_announcement({version_, host_name_,
                                    static_cast<unsigned>(std::min<std::size_t>(backend_->players(), 999)),
                                    *shared_port_, room_, instance_});
  }
  boost::system::error_code ec;
  // A network without a route for the group just hears nothing; the next second tries again.
  sender_.send_to(asio::buffer(datagram), group_endpoint(), 0, ec);
  announce_timer_.expires_after(kAnnounceEvery);
  announce_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) announce();
  });
}

}  // namespace kd
