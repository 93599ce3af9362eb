// Pipe pairs for splice, which moves socket pages between two sockets without
// copying them through user space. A relay borrows one only while bytes are
// in it, so an idle tunnel holds its two sockets and nothing more.
#pragma once

#ifdef __linux__

#include <cstddef>
#include <optional>

namespace vortan {

class SplicePipe {
public:
    // Bigger than the default 64 KiB so that one splice moves what a socket holds.
    static constexpr std::size_t capacity = 1024 * 1024;

    // Nothing when the process is out of descriptors.
    static std::optional<SplicePipe> open();
    ~SplicePipe();
    SplicePipe(SplicePipe&& other) noexcept;
    SplicePipe& operator=(SplicePipe&& other) noexcept;

    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }

private:
    SplicePipe(int read_end, int write_end) : fds_{read_end, write_end} {}
    void close();
    int fds_[2];
};

// An empty pipe kept from an earlier relay, or a new one; nothing when none
// can be opened.
std::optional<SplicePipe> borrow_splice_pipe();
// Takes back a pipe that holds no bytes; beyond a few dozen, it is closed.
void give_back_splice_pipe(SplicePipe pipe);

} // namespace vortan

#endif
