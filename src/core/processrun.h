#pragma once

#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class ChildProcess;

// One run of an outside program other than the render's FFmpeg (FFprobe, the
// Slurm programs, a presence test), bounded in time and in the output it may
// leave in memory.
//
// Vocabulary: a run is "stopped" when this side ended it before the program
// ended by itself: its time bound passed ("timed out"), it wrote more than
// the output cap on a channel ("truncated"), or kill() was called ("killed").
// A run that is stopped for one reason keeps that reason; what the program
// writes until the kill takes effect is dropped.

// What to run and within which bounds.
struct ProcessRequest
{
    QString program{};
    QStringList arguments{};
    // The program's working folder; empty: this process's current folder.
    QString workingFolder{};
    // The program's environment; unset: this process's environment.
    std::optional<QProcessEnvironment> environment{};
    // Milliseconds the run may take before it is killed; negative: no bound.
    int timeoutMs = -1;
    // The most kept of the standard output, and again of the standard error,
    // in bytes; a run writing more on either is killed. A program a setting
    // names may be anything, and one that writes without end would fill the
    // memory within seconds.
    int maxOutputBytes = 16 * 1024 * 1024;
    // False: the standard output goes to the null device (for a program whose
    // answer is on its standard error alone).
    bool keepStandardOutput = true;
};

// How one run ended. Standard input is always the null device, so a program
// that would read it (sbatch without a script path) reads an empty input.
struct ProcessOutcome
{
    // False when the program couldn't be started (no such file, not
    // executable, an empty name) or was killed before it started;
    // `startError` says why (QProcess's errorString(), e.g. "execve: No such
    // file or directory").
    bool started = false;
    QString startError{};
    // The exit code of a program that exited; -1 when it crashed or was
    // killed (`crashed` true).
    int exitCode = -1;
    bool crashed = false;
    // Why this side stopped it, if it did; at most one reason (both truncated
    // flags may be set when both channels went past the cap in one read).
    bool timedOut = false;
    bool killed = false;
    bool standardOutputTruncated = false;
    bool standardErrorTruncated = false;
    // What it wrote until it ended or was stopped, each at most the cap.
    QByteArray standardOutput{};
    QByteArray standardError{};

    bool stopped() const { return timedOut || killed || standardOutputTruncated || standardErrorTruncated; }
};

// A run: a ChildProcess (the kernel ends it when this program ends), its
// channels collected apart, the time bound and the output cap. It emits
// finished() exactly once, whatever happens (failed start, exit, crash, a
// stop), and then deletes itself (deleteLater()): whoever waits for it holds
// a QPointer or only connects. Deleting it earlier kills the program, and it
// reports nothing.
class ProcessRun : public QObject
{
    Q_OBJECT

public:
    explicit ProcessRun(const ProcessRequest &request, QObject *parent = nullptr);
    ~ProcessRun() override;

    const ProcessRequest &request() const { return m_request; }

    // Starts the program from the event loop, so that finished() never comes
    // from inside start() (QProcess reports some start failures, an empty
    // program, from inside its own start()). Later calls do nothing.
    void start();
    // Kills the program; finished() follows with `killed` set (unless the run
    // had already ended or been stopped for another reason). A run not
    // started yet reports from the event loop, started false.
    void kill();
    // Whether finished() has been emitted.
    bool isFinished() const { return m_finished; }

    // Runs `request` to its end on this thread, blocking it: at most its time
    // bound (then the program is killed, and its end waited for 2 s at most),
    // and without end when it has none. For the few places that may hold
    // their thread that long (a presence test, the last cancellation on the
    // way out), where no event loop runs on.
    static ProcessOutcome runBlocking(const ProcessRequest &request);

signals:
    void finished(const ProcessOutcome &outcome);

private:
    void startNow();
    void readOutput();
    void processFinished(int exitCode, QProcess::ExitStatus status);
    void processError(QProcess::ProcessError error);
    void timeUp();
    void report();

    ProcessRequest m_request;
    ProcessOutcome m_outcome{};
    QPointer<ChildProcess> m_process{};
    bool m_startAsked = false;
    bool m_finished = false;
};

Q_DECLARE_METATYPE(ProcessOutcome)
