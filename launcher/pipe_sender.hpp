// Linux only: sends bytes that stay unchanged for the life of the process (the embedded
// files) to a socket without copying them, by mapping their pages into a pipe (vmsplice)
// and moving them on to the socket (splice). Large bodies go this way; a gather write
// would copy every byte into the socket buffer.
#pragma once

#include <cstddef>
#include <string_view>

namespace kd {

class PipeSender {
 public:
  enum class Progress { done, socket_full, failed };

  PipeSender();
  ~PipeSender();
  PipeSender(const PipeSender&) = delete;
  PipeSender& operator=(const PipeSender&) = delete;

  bool usable() const { return read_end_ >= 0; }

  // Moves as much of `remaining` (and of what is still in the pipe) to the non-blocking
  // socket as it takes; `remaining` shrinks by what entered the pipe. socket_full: wait
  // until the socket is writable and call again.
  Progress pump(int socket, std::string_view& remaining);

 private:
  int read_end_ = -1;
  int write_end_ = -1;
  std::size_t in_pipe_ = 0;
};

}  // namespace kd
