// vmsplice/splice loop. The pages handed to the pipe are never written to again, which
// is what makes mapping them (instead of copying) safe.
#include "pipe_sender.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace kd {
namespace {

constexpr int kPipeBytes = 1 << 20;

}  // namespace

PipeSender::PipeSender() {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  read_end_ = ends[0];
  write_end_ = ends[1];
  ::fcntl(write_end_, F_SETPIPE_SZ, kPipeBytes);  // larger batches when allowed; 64 KiB otherwise
}

PipeSender::~PipeSender() {
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

PipeSender::Progress PipeSender::pump(int socket, std::string_view& remaining) {
  while (true) {
    if (in_pipe_ == 0) {
      if (remaining.empty()) return Progress::done;
      iovec pages{const_cast<char*>(remaining.data()), remaining.size()};
      const ssize_t mapped = ::vmsplice(write_end_, &pages, 1, SPLICE_F_NONBLOCK);
      if (mapped <= 0) return Progress::failed;
      in_pipe_ = static_cast<std::size_t>(mapped);
      remaining.remove_prefix(in_pipe_);
    }
    const unsigned more = remaining.empty() ? 0 : SPLICE_F_MORE;
    const ssize_t sent =
        ::splice(read_end_, nullptr, socket, nullptr, in_pipe_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK | more);
    if (sent > 0) {
      in_pipe_ -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Progress::socket_full;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return Progress::failed;
    }
  }
}

}  // namespace kd
