// slow_copy: copies a file in chunks at a steady rate, as a camera card's
// copy comes in, from a process of its own: a busy test process can't stall
// it, so what the watcher sees as a pause is one the test asked for.
//
//   slow_copy <source> <target> <bytes per tick> <tick ms>
//             [--pause-at <bytes>] [--pause-ms <ms>] [--stop-at <bytes>] [--preallocate]
//
// --pause-at: stops writing once that many bytes are written and prints
//   "paused <bytes>"; goes on after --pause-ms, or without it once a line
//   comes on standard input.
// --stop-at: stops writing for good there, prints "stopped <bytes>" and keeps
//   the file open until standard input ends.
// --preallocate: gives the file its full size first and fills it in place
//   (SMB copies, some copy tools).
// Prints "finished <bytes>" once the whole file is written and closed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool readWhole(const char *path, std::vector<char> &data)
{
    std::FILE *in = std::fopen(path, "rb");
    if (!in)
        return false;
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

void sleepMs(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

bool writeAt(int fd, const char *data, long long size, long long offset)
{
    while (size > 0) {
        const ssize_t wrote = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= wrote;
        offset += wrote;
    }
    return true;
}

void say(const char *what, long long bytes)
{
    std::printf("%s %lld\n", what, bytes);
    std::fflush(stdout);
}

// Reads standard input up to the end of a line (true) or of the input (false).
bool waitForLine()
{
    for (int c = std::getchar(); c != EOF; c = std::getchar())
        if (c == '\n')
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr,
            "usage: slow_copy <source> <target> <bytes per tick> <tick ms> [--pause-at N] [--pause-ms MS] "
            "[--stop-at N] [--preallocate]\n");
        return 2;
    }
    const long long perTick = std::atoll(argv[3]);
    const long tickMs = std::atol(argv[4]);
    long long pauseAt = -1;
    long pauseMs = 0;
    long long stopAt = -1;
    bool preallocate = false;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--preallocate")
            preallocate = true;
        else if (i + 1 < argc && option == "--pause-at")
            pauseAt = std::atoll(argv[++i]);
        else if (i + 1 < argc && option == "--pause-ms")
            pauseMs = std::atol(argv[++i]);
        else if (i + 1 < argc && option == "--stop-at")
            stopAt = std::atoll(argv[++i]);
        else {
            std::fprintf(stderr, "slow_copy: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<char> data;
    if (perTick <= 0 || !readWhole(argv[1], data) || data.empty()) {
        std::fprintf(stderr, "slow_copy: can't read %s\n", argv[1]);
        return 1;
    }
    const long long total = static_cast<long long>(data.size());
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || (preallocate && ::ftruncate(fd, off_t(total)) != 0)) {
        std::fprintf(stderr, "slow_copy: can't write %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }

    long long written = 0;
    while (written < total) {
        sleepMs(tickMs);
        long long next = std::min(written + perTick, total);
        if (pauseAt >= 0 && written < pauseAt && next >= pauseAt)
            next = pauseAt;
        if (stopAt >= 0 && next >= stopAt)
            next = stopAt;
        if (!writeAt(fd, data.data() + written, next - written, written)) {
            std::fprintf(stderr, "slow_copy: write failed: %s\n", std::strerror(errno));
            return 1;
        }
        written = next;
        if (written == stopAt && written < total) {
            say("stopped", written);
            // The writer still holds the file open, as a copy tool that hangs.
            while (waitForLine()) {
            }
            ::close(fd);
            return 0;
        }
        if (written == pauseAt && written < total) {
            say("paused", written);
            if (pauseMs > 0)
                sleepMs(pauseMs);
            else if (!waitForLine())
                break;
            pauseAt = -1;
            say("resumed", written);
        }
    }
    if (::close(fd) != 0)
        return 1;
    if (written == total)
        say("finished", written);
    return written == total ? 0 : 1;
}
