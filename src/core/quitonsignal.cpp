/*
 * Turns termination signals into a call made from the event loop, and can put a time limit on the
 * program's ending. The signal handler writes a byte to one end of a socket pair; a notifier on
 * the other end reads it and runs the stored callback. With a second-signal exit code set, the
 * handler itself ends the process from the second signal on.
 */
#include "quitonsignal.h"

#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <thread>

void exitWithin(int ms, int exitCode)
{
    // Detached: a program that ends by itself ends it too.
    std::thread([ms, exitCode] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::_Exit(exitCode);
    }).detach();
}

#ifdef Q_OS_UNIX

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

// A signal handler may only do async-signal-safe things, so it writes one byte
// to a socket and the event loop does the closing when it reads it.
int signalSockets[2] = {-1, -1};
std::function<void()> closeOnSignal;
volatile sig_atomic_t signalsSeen = 0;
volatile sig_atomic_t exitOnSecond = 0;
volatile sig_atomic_t secondExitCode = 0;

extern "C" void onTerminationSignal(int)
{
    // signalsSeen counts the earlier signals: the first finds 0 and goes on to the write, the
    // second finds 1 and exits.
    if (exitOnSecond && signalsSeen > 0)
        ::_exit(secondExitCode);
    signalsSeen = signalsSeen + 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

} // namespace

void quitOnTerminationSignals(std::function<void()> close, int secondSignalExitCode)
{
    // The code is stored before the flag that makes the handler use it.
    secondExitCode = secondSignalExitCode;
    exitOnSecond = 1;
    quitOnTerminationSignals(std::move(close));
}

void quitOnTerminationSignals(std::function<void()> close)
{
    // A later call only replaces the callback; the sockets and handlers of the first stay in
    // place.
    closeOnSignal = std::move(close);
    if (signalSockets[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0)
        return;
    auto *notifier
        = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte = 0;
        // Takes one byte per activation, so two signals waiting in the socket still give two
        // calls.
        [[maybe_unused]] const ssize_t read = ::read(signalSockets[1], &byte, 1);
        if (closeOnSignal)
            closeOnSignal();
    });

    // Installed last, so the handler finds an open socket to write to.
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

#else

void quitOnTerminationSignals(std::function<void()>)
{
}

void quitOnTerminationSignals(std::function<void()>, int)
{
}

#endif
