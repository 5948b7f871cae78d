// The backend the launcher carries: kelto-backend's own code serving one SQLite file in the
// player's data folder, on loopback, from threads of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace kd {

struct DataRecovery;

inline constexpr unsigned short kLocalBackendPort = 54321;

class LocalBackend {
 public:
  // Creates `folder` (owner-only) and the data file in it when they do not exist (an unusable
  // one is replaced by its newest good backup, see data_backups.hpp), backs it up, then serves
  // on 127.0.0.1:`port`, or on a free port when that one is taken. Throws std::exception
  // with a message for the player's log when the data file cannot be opened (another
  // program holds it, for one).
  LocalBackend(const std::filesystem::path& folder, unsigned short port);
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  unsigned short port() const;
  // What start-up found the data file to be (see data_backups.hpp).
  const DataRecovery& recovery() const;

  // Serves the local network too, on every address of this computer: on `port`, or a free port
  // when that one is taken. The port, or nullopt when none can be opened.
  std::optional<unsigned short> open_to_network(unsigned short port);
  // Closes that listener and ends the connections of the players on other computers.
  void close_to_network();
  std::size_t players() const;
  // Bans a player on another computer from this backend: see kelto::Backend::ban_guest.
  bool remove_guest(const std::string& account);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kd
