#include "relay/splice_pipe.h"

#ifdef __linux__

#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vortan {

namespace {

// Enough for the transfers that run at once on a desktop; the rest close.
constexpr std::size_t kept_pipes = 32;

std::mutex pool_mutex;
// Never destroyed: a relay may still give a pipe back while the process exits.
std::vector<SplicePipe>& pool() {
    static auto* pipes = new std::vector<SplicePipe>;
    return *pipes;
}

} // namespace

std::optional<SplicePipe> SplicePipe::open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::nullopt;
    // Past the user's pipe-buffer allowance this fails and the pipe keeps its
    // default size, which still works.
    ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(capacity));
    return SplicePipe(fds[0], fds[1]);
}

SplicePipe::~SplicePipe() {
    close();
}

SplicePipe::SplicePipe(SplicePipe&& other) noexcept : fds_{other.fds_[0], other.fds_[1]} {
    other.fds_[0] = other.fds_[1] = -1;
}

SplicePipe& SplicePipe::operator=(SplicePipe&& other) noexcept {
    if (this != &other) {
        close();
        std::swap(fds_, other.fds_);
    }
    return *this;
}

void SplicePipe::close() {
    if (fds_[0] >= 0) {
        ::close(fds_[0]);
        ::close(fds_[1]);
        fds_[0] = fds_[1] = -1;
    }
}

std::optional<SplicePipe> borrow_splice_pipe() {
    {
        std::lock_guard lock(pool_mutex);
        if (!pool().empty()) {
            SplicePipe pipe = std::move(pool().back());
            pool().pop_back();
            return pipe;
        }
    }
    return SplicePipe::open();
}

void give_back_splice_pipe(SplicePipe pipe) {
    std::lock_guard lock(pool_mutex);
    if (pool().size() < kept_pipes)
        pool().push_back(std::move(pipe));
}

} // namespace vortan

#endif
