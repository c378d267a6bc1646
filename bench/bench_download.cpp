// Downloads a body from the local HTTPS server (tests/helpers/https_test_server)
// into a folder, the way the FFmpeg install does, with every 8192-byte chunk
// forced to the storage device against one sync at the end before the file
// takes its name. Runs alternate so that drifts of the machine hit both alike.
// Prints each policy's median seconds and the ratio.
//
//   bench_download <folder> [megabytes] [runs]
//
// The folder should lie on the disk the product downloads to: the system's
// temporary folder (the default of bench_download.sh).
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "httpsserver.h"
#include "tools/download.h"

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("usage: bench_download <folder> [megabytes] [runs]\n", stderr);
        return 2;
    }
    const QString folder = args.at(1);
    const qint64 megabytes = args.size() > 2 ? args.at(2).toLongLong() : 100;
    const int runs = args.size() > 3 ? args.at(3).toInt() : 3;

    QTemporaryDir served;
    {
        QFile body(served.filePath(QStringLiteral("body.bin")));
        if (!body.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + i / 977);
        for (qint64 i = 0; i < megabytes; ++i)
            body.write(block);
    }
    TestHttpsServer server;
    if (!server.start(served.path())) {
        std::fputs("the HTTPS test server did not start\n", stderr);
        return 1;
    }
    const QUrl url(server.address(QStringLiteral("/body.bin")));
    const QString target = folder + QStringLiteral("/bench-download.bin");

    // Per chunk, as the progress dialog does: pending events are processed.
    DownloadObserver observer;
    observer.chunk = [](qint64, qint64, qint64) { QCoreApplication::processEvents(); };

    std::vector<double> everyChunk;
    std::vector<double> atEnd;
    for (int run = 0; run < runs; ++run) {
        for (const SyncPolicy sync : {SyncPolicy::EveryChunk, SyncPolicy::AtEnd}) {
            DownloadOptions options = TestHttpsServer::options();
            options.sync = sync;
            QElapsedTimer clock;
            clock.start();
            const DownloadResult result = downloadToFile(url, target, options, observer);
            const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            QFile::remove(target);
            if (!result.ok() || result.bytes != megabytes * 1024 * 1024) {
                std::fprintf(stderr, "download failed: %s\n", qPrintable(result.reason));
                return 1;
            }
            (sync == SyncPolicy::EveryChunk ? everyChunk : atEnd).push_back(seconds);
        }
    }
    const double chunked = median(everyChunk);
    const double once = median(atEnd);
    std::printf("download of %lld MiB into %s, median of %d runs\n", megabytes, qPrintable(folder), runs);
    std::printf("  sync after every 8192-byte chunk: %.2f s\n", chunked);
    std::printf("  one sync at the end:              %.2f s\n", once);
    std::printf("  ratio %.2fx (above 1.2x: sync once at the end)\n", chunked / once);
    return 0;
}
