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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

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
    const std::chrono::milliseconds tick(std::atol(argv[4]));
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
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (perTick <= 0 || !in.is_open() || data.empty()) {
        std::fprintf(stderr, "slow_copy: can't read %s\n", argv[1]);
        return 1;
    }
    const long long total = static_cast<long long>(data.size());
    std::ofstream out(argv[2], std::ios::binary | std::ios::out | std::ios::trunc);
    if (out && preallocate) {
        out.seekp(total - 1);
        out.put('\0');
        out.flush();
    }
    if (!out) {
        std::fprintf(stderr, "slow_copy: can't write %s\n", argv[2]);
        return 1;
    }

    long long written = 0;
    while (written < total) {
        std::this_thread::sleep_for(tick);
        long long next = std::min(written + perTick, total);
        if (pauseAt >= 0 && written < pauseAt && next >= pauseAt)
            next = pauseAt;
        if (stopAt >= 0 && next >= stopAt)
            next = stopAt;
        // Flushed at once: the watcher sees each chunk as it lands.
        out.seekp(written);
        out.write(data.data() + written, next - written);
        out.flush();
        if (!out) {
            std::fprintf(stderr, "slow_copy: a write to %s failed\n", argv[2]);
            return 1;
        }
        written = next;
        if (written == stopAt && written < total) {
            say("stopped", written);
            // The writer still holds the file open, as a copy tool that hangs.
            while (waitForLine()) { }
            return 0;
        }
        if (written == pauseAt && written < total) {
            say("paused", written);
            if (pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            else if (!waitForLine())
                break;
            pauseAt = -1;
            say("resumed", written);
        }
    }
    out.close();
    if (!out || written != total)
        return 1;
    say("finished", written);
    return 0;
}
