#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// An HTTPS GET streamed into a file or into memory, on the calling (GUI)
// thread. The call returns when the body is complete or the download has
// failed; while it waits for the network it runs a local event loop, so the
// window keeps repainting and its timers keep firing.
//
// Safety: the server's certificate is always verified (against the system's
// certificate authorities, or only `trustedAuthorities` when given); a
// redirect is followed only to an equally safe scheme (HTTPS stays HTTPS);
// the body is asked for without compression, so "content-length" counts the
// bytes written.

// When the bytes of a download are forced to the storage device.
enum class SyncPolicy {
    // Once, after the last chunk, before the file takes its name.
    AtEnd,
    // After every chunk as well (much slower; see bench/bench_download).
    EveryChunk,
};

struct DownloadOptions
{
    // Certificate authorities to trust instead of the system's; empty: the system's.
    QList<QSslCertificate> trustedAuthorities{};
    // A response that sends nothing for this long (milliseconds) ends the download.
    int stallLimitMs = 60000;
    SyncPolicy sync = SyncPolicy::AtEnd;
    // Redirects followed at most, each to an equally safe scheme.
    int maxRedirects = 10;
    // The most bytes of a response kept in memory: the body of an error
    // response (the rest is dropped), or a whole body fetched into memory
    // (more fails the fetch).
    qint64 memoryLimit = 64 * 1024;
};

// What a download came to.
struct DownloadResult
{
    enum class Outcome {
        Done, // the whole body is in the file (or in `body`)
        HttpError, // the server answered 400 or above; `body` holds its start
        Failed, // no answer, a refused certificate or redirect, a stall, a break, a short body, a disk error
    };
    Outcome outcome = Outcome::Failed;
    int status = 0; // the HTTP status, 0 when no response came
    QByteArray body{}; // HttpError: the response body; fetchToMemory: the body
    qint64 bytes = 0; // body bytes received
    QString reason{}; // why it failed, for the trace line
    bool ok() const { return outcome == Outcome::Done; }
};

// Where the caller hears of a download under way.
struct DownloadObserver
{
    // A good response (below 400) has arrived, before its first chunk; `size`
    // is its "content-length", 0 without one.
    std::function<void(qint64 size)> started{};
    // Before chunk `index` (0 for the first) is written; `received` bytes are
    // written already. The place to show progress and process pending events.
    std::function<void(qint64 index, qint64 size, qint64 received)> chunk{};
};

// Downloads `url` into the file `path`. The body goes to a temporary file
// beside `path` (QSaveFile) in chunks of 8192 bytes and takes the name `path`
// only when it is complete and synced; on any failure `path` is left as it
// was and the temporary file is removed. Writes the trace line "saving to " +
// the absolute path once the response is good, and one trace line per failure.
//
// Failed when: the request can't be made or connected, the certificate fails
// verification, a redirect would lower the scheme (HTTPS to HTTP) or exceeds
// `maxRedirects`, "content-length" isn't a number, nothing arrives for
// `stallLimitMs`, the connection breaks while the body streams, the body ends
// short of "content-length", or the file can't be written.
DownloadResult downloadToFile(const QUrl &url, const QString &path, const DownloadOptions &options,
    const DownloadObserver &observer = {});

// The same GET with the body kept in memory (DownloadResult::body); a body
// longer than `options.memoryLimit` fails. For small files such as a published
// checksum.
DownloadResult fetchToMemory(const QUrl &url, const DownloadOptions &options);
