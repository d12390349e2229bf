// Closing a descriptor: the one ::close of the desktop side.
#include "connection/UniqueFd.h"

#include <cerrno>
#include <unistd.h>

namespace korvane {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

} // namespace korvane
