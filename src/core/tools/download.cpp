#include "download.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>

#include "install.h"
#include "platform.h"
#include "settings/prefs.h"
#include "trace.h"

namespace {

// Qt holds at most this much of a response that we haven't read yet; the
// server is slowed down rather than the body piling up in memory while the
// window is busy.
constexpr qint64 readBufferBytes = 1024 * 1024;

// Where the body of a good response goes.
class Sink
{
public:
    virtual ~Sink() = default;
    // Before the first chunk; `size` is "content-length", 0 without one.
    virtual bool begin(qint64 size, QString &why) = 0;
    virtual bool write(const QByteArray &chunk, QString &why) = 0;
    // After the last chunk of a complete body.
    virtual bool finish(QString &why) = 0;
};

class FileSink : public Sink
{
public:
    FileSink(const QString &path, SyncPolicy sync)
        : m_file(path)
        , m_sync(sync)
    {
    }
    // The temporary file goes with the QSaveFile unless committed.

    bool begin(qint64 /*size*/, QString &why) override
    {
        trace(QStringLiteral("saving to ") + QFileInfo(m_file.fileName()).absoluteFilePath());
        if (m_file.open(QIODevice::WriteOnly))
            return true;
        why = QStringLiteral("cannot write ") + m_file.fileName() + QStringLiteral(": ")
            + m_file.errorString();
        return false;
    }
    bool write(const QByteArray &chunk, QString &why) override
    {
        if (m_file.write(chunk) != chunk.size()) {
            why = QStringLiteral("cannot write ") + m_file.fileName() + QStringLiteral(": ")
                + m_file.errorString();
            return false;
        }
        if (m_sync == SyncPolicy::EveryChunk && !Platform::syncToStorage(m_file)) {
            why = QStringLiteral("cannot sync ") + m_file.fileName();
            return false;
        }
        return true;
    }
    bool finish(QString &why) override
    {
        // Synced before the rename, so the name never stands for a file whose
        // bytes a power cut could still take away.
        if (!Platform::syncToStorage(m_file) || !m_file.commit()) {
            why = QStringLiteral("cannot complete ") + m_file.fileName() + QStringLiteral(": ")
                + m_file.errorString();
            return false;
        }
        return true;
    }

private:
    QSaveFile m_file;
    SyncPolicy m_sync;
};

class MemorySink : public Sink
{
public:
    explicit MemorySink(qint64 limit)
        : m_limit(limit)
    {
    }
    bool begin(qint64 size, QString &why) override
    {
        if (size <= m_limit)
            return true;
        why = QStringLiteral("the body is larger than ") + QString::number(m_limit)
            + QStringLiteral(" bytes");
        return false;
    }
    bool write(const QByteArray &chunk, QString &why) override
    {
        if (body.size() + chunk.size() > m_limit) {
            why = QStringLiteral("the body is larger than ") + QString::number(m_limit)
                + QStringLiteral(" bytes");
            return false;
        }
        body += chunk;
        return true;
    }
    bool finish(QString & /*why*/) override { return true; }

    QByteArray body;

private:
    qint64 m_limit;
};

// "content-length" as a byte count: 0 when absent, empty when it is no
// non-negative whole number.
std::optional<qint64> contentLength(const QNetworkReply &reply)
{
    if (!reply.hasRawHeader("Content-Length"))
        return 0;
    const QByteArray text = reply.rawHeader("Content-Length").trimmed();
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    if (!ok || size < 0 || text.startsWith('+'))
        return std::nullopt;
    return size;
}

// One GET: waits for its answer and moves the body into `sink` chunk by chunk.
class Transfer
{
public:
    Transfer(const QUrl &url, const DownloadOptions &options)
        : m_options(options)
    {
        QNetworkRequest request(url);
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(options.maxRedirects);
        // Uncompressed, so that "content-length" is what lands in the file.
        request.setRawHeader("Accept-Encoding", "identity");
        request.setHeader(QNetworkRequest::UserAgentHeader,
            QString(QStringLiteral("Reelwright/") + QLatin1String(gVersion)));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!options.trustedAuthorities.isEmpty())
            ssl.setCaCertificates(options.trustedAuthorities);
        request.setSslConfiguration(ssl);

        m_reply = m_manager.get(request);
        m_reply->setReadBufferSize(readBufferBytes);

        m_stall.setSingleShot(true);
        m_stall.setInterval(options.stallLimitMs);
        QObject::connect(&m_stall, &QTimer::timeout, &m_loop, [this] {
            m_stalled = true;
            m_loop.quit();
        });
        // Every sign of life from the server puts the stall off again.
        QObject::connect(m_reply, &QNetworkReply::downloadProgress, &m_stall, qOverload<>(&QTimer::start));
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, &m_stall, qOverload<>(&QTimer::start));
        QObject::connect(m_reply, &QNetworkReply::redirected, &m_stall, qOverload<>(&QTimer::start));
        QObject::connect(m_reply, &QNetworkReply::readyRead, &m_loop, &QEventLoop::quit);
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, &m_loop, &QEventLoop::quit);
        QObject::connect(m_reply, &QNetworkReply::finished, &m_loop, &QEventLoop::quit);
        m_stall.start();
    }

    ~Transfer()
    {
        if (!m_reply->isFinished())
            m_reply->abort();
        delete m_reply;
    }

    DownloadResult run(Sink &sink, const DownloadObserver &observer)
    {
        DownloadResult result;
        // The status of the final answer; Qt follows redirects by itself.
        waitUntil([this] { return finalStatus() != 0; });
        if (m_stalled)
            return failed(result, QStringLiteral("no answer"));
        result.status = finalStatus();
        if (m_reply->error() != QNetworkReply::NoError && result.status < 400)
            return failed(result, m_reply->errorString());
        if (result.status >= 400)
            return errorBody(result);
        if (result.status < 200 || result.status >= 300)
            return failed(result, QStringLiteral("unexpected status ") + QString::number(result.status));

        const std::optional<qint64> size = contentLength(*m_reply);
        if (!size)
            return failed(result, QStringLiteral("content-length is not a number"));
        QString why;
        if (observer.started)
            observer.started(*size);
        if (!sink.begin(*size, why))
            return failed(result, why);

        qint64 index = 0;
        for (;;) {
            while (m_reply->bytesAvailable() >= kChunkSize
                || (m_reply->isFinished() && m_reply->bytesAvailable() > 0)) {
                const QByteArray chunk = m_reply->read(kChunkSize);
                if (chunk.isEmpty())
                    break;
                if (observer.chunk)
                    observer.chunk(index, *size, result.bytes);
                if (!sink.write(chunk, why))
                    return failed(result, why);
                ++index;
                result.bytes += chunk.size();
                // Our own work on a chunk is no silence of the server's.
                m_stall.start();
            }
            if (m_reply->isFinished())
                break;
            waitUntil([this] { return m_reply->bytesAvailable() >= kChunkSize; });
            if (m_stalled)
                return failed(result,
                    QStringLiteral("the body stalled after ") + QString::number(result.bytes)
                        + QStringLiteral(" bytes"));
        }
        if (m_reply->error() != QNetworkReply::NoError)
            return failed(result, m_reply->errorString());
        // Qt ends a body that breaks off with an error; this also covers a
        // server that closes the connection and one that lies about the length.
        if (*size > 0 && result.bytes != *size)
            return failed(result,
                QStringLiteral("the body ended after ") + QString::number(result.bytes)
                    + QStringLiteral(" of ") + QString::number(*size) + QStringLiteral(" bytes"));
        if (!sink.finish(why))
            return failed(result, why);
        result.outcome = DownloadResult::Outcome::Done;
        return result;
    }

private:
    // The HTTP status once the final response has begun; 0 before, and while
    // a redirect is being followed.
    int finalStatus() const
    {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400 && !m_reply->isFinished())
            return 0;
        return status;
    }

    // Runs the local event loop until `ready` holds, the reply is finished or
    // the server has been silent for the stall limit. Checks first: a signal
    // that came while the caller was busy has already been missed.
    template <typename Ready> void waitUntil(Ready ready)
    {
        while (!ready() && !m_reply->isFinished() && !m_stalled) {
            if (!m_stall.isActive())
                m_stall.start();
            m_loop.exec();
        }
    }

    // The start of an error response's body, for the message.
    DownloadResult errorBody(DownloadResult &result)
    {
        for (;;) {
            const qint64 room = m_options.memoryLimit - result.body.size();
            if (room > 0)
                result.body += m_reply->read(room);
            if (m_reply->isFinished() || result.body.size() >= m_options.memoryLimit || m_stalled)
                break;
            waitUntil([this] { return m_reply->bytesAvailable() > 0; });
        }
        result.bytes = result.body.size();
        result.outcome = DownloadResult::Outcome::HttpError;
        trace(QStringLiteral("download: ") + m_reply->url().toString() + QStringLiteral(" answered ")
            + QString::number(result.status));
        return result;
    }

    DownloadResult failed(DownloadResult &result, const QString &why)
    {
        if (!m_reply->isFinished())
            m_reply->abort();
        result.outcome = DownloadResult::Outcome::Failed;
        result.reason = why;
        trace(QStringLiteral("download: ") + m_reply->request().url().toString() + QStringLiteral(" failed: ")
            + why);
        return result;
    }

    const DownloadOptions &m_options;
    QNetworkAccessManager m_manager;
    QNetworkReply *m_reply = nullptr;
    QEventLoop m_loop;
    QTimer m_stall;
    bool m_stalled = false;
};

DownloadResult refuse(const QUrl &url)
{
    DownloadResult result;
    result.reason = QStringLiteral("not an HTTPS address");
    trace(QStringLiteral("download: ") + url.toString() + QStringLiteral(" refused: ") + result.reason);
    return result;
}

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

DownloadResult downloadToFile(
    const QUrl &url, const QString &path, const DownloadOptions &options, const DownloadObserver &observer)
{
    if (!isHttps(url))
        return refuse(url);
    FileSink sink(path, options.sync);
    Transfer transfer(url, options);
    return transfer.run(sink, observer);
}

DownloadResult fetchToMemory(const QUrl &url, const DownloadOptions &options)
{
    if (!isHttps(url))
        return refuse(url);
    MemorySink sink(options.memoryLimit);
    Transfer transfer(url, options);
    DownloadResult result = transfer.run(sink, {});
    if (result.ok())
        result.body = std::move(sink.body);
    return result;
}
