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
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  ::fcntl(writeEnd_, F_SETPIPE_SZ, kPipeBytes);  // larger batches when allowed; 64 KiB otherwise
}

PipeSender::~PipeSender() {
  if (readEnd_ >= 0) ::close(readEnd_);
  if (writeEnd_ >= 0) ::close(writeEnd_);
}

PipeSender::Progress PipeSender::pump(int socket, std::string_view& remaining) {
  while (true) {
    if (inPipe_ == 0) {
      if (remaining.empty()) return Progress::done;
      iovec pages{const_cast<char*>(remaining.data()), remaining.size()};
      const ssize_t mapped = ::vmsplice(writeEnd_, &pages, 1, SPLICE_F_NONBLOCK);
      if (mapped <= 0) return Progress::failed;
      inPipe_ = static_cast<std::size_t>(mapped);
      remaining.remove_prefix(inPipe_);
    }
    const unsigned more = remaining.empty() ? 0 : SPLICE_F_MORE;
    const ssize_t sent =
        ::splice(readEnd_, nullptr, socket, nullptr, inPipe_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK | more);
    if (sent > 0) {
      inPipe_ -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Progress::socketFull;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return Progress::failed;
    }
  }
}

}  // namespace kd
