// A small HTTPS server on 127.0.0.1 for the download tests and the download
// benchmark. It serves the files of a folder and misbehaves on request:
//
//   /<path>                    200 with content-length; 404 with a body when missing
//   /nolength/<path>           200 without content-length, the end marked by closing
//   /stall/<path>              200 with content-length, half the body, then silence
//   /truncate/<path>           200 with content-length, half the body, then the connection closes
//   /redirect/<path>           302 to https://127.0.0.1:<https port>/<path>
//   /redirect-http/<path>      302 to http://127.0.0.1:<http port>/<path> (the same files, plain)
//
// Usage: https_test_server <folder> <certificate.pem> <key.pem>
// Prints "ports <https> <http>" once listening, then "GET https <path>" or
// "GET http <path>" for every request, on standard output. Ends when its standard input closes.
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <unistd.h>

namespace {

// The most sendMore reads from the file at a time, so a large file is not loaded whole.
constexpr qint64 pieceBytes = 64 * 1024;
// Checked before each piece is queued, so the queue can pass it by less than one piece: with 200
// KiB waiting, another 64 KiB still goes in, and at 264 KiB the loop stops.
constexpr qint64 queuedBytes = 256 * 1024;

// Both servers and their connections hold this by reference, so it has to outlive them; main
// declares it before the servers for that.
struct Setup
{
    QString root;
    QSslCertificate certificate;
    QSslKey key;
    // Both ports stay 0 until main has the servers listening; redirect needs the real numbers.
    quint16 httpsPort = 0;
    quint16 httpPort = 0;
    bool tls(const QTcpSocket *socket) const { return qobject_cast<const QSslSocket *>(socket) != nullptr; }
};

// Flushes after every line, because output to a pipe is otherwise held back in a buffer and a
// reader waiting for the line would hang.
void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One connection: reads one request, answers it, closes.
class Connection : public QObject
{
public:
    // The socket becomes the parent, so the deleteLater on disconnection frees this object along
    // with it.
    Connection(QTcpSocket *socket, const Setup &setup)
        : QObject(socket)
        , m_socket(socket)
        , m_setup(setup)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readRequest);
        // Keeps a long body moving: each time the socket has passed bytes on, sendMore tops up its
        // queue.
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::sendMore);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // A request can arrive in several parts, so they are gathered until the blank line that ends
    // the headers. Whatever comes after the first complete request is ignored.
    void readRequest()
    {
        if (m_answered)
            return;
        m_request += m_socket->readAll();
        const int end = m_request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_answered = true;
        const QList<QByteArray> words = m_request.left(m_request.indexOf("\r\n")).split(' ');
        // The second word of "GET /a.bin HTTP/1.1"; value() gives an empty path when the line has
        // no second word.
        const QByteArray path = words.value(1);
        say("GET " + QByteArray(m_setup.tls(m_socket) ? "https " : "http ") + path);
        answer(QString::fromUtf8(path));
    }

    void answer(const QString &path)
    {
        // Callers leave out the prefix's closing slash so that the rest keeps its leading one:
        // "/stall/a.bin" without "/stall" is "/a.bin".
        const auto rest = [&path](const char *prefix) { return path.mid(static_cast<int>(qstrlen(prefix))); };
        if (path.startsWith(QLatin1String("/redirect/")))
            return redirect("https", m_setup.httpsPort, rest("/redirect"));
        if (path.startsWith(QLatin1String("/redirect-http/")))
            return redirect("http", m_setup.httpPort, rest("/redirect-http"));
        if (path.startsWith(QLatin1String("/nolength/")))
            return serve(rest("/nolength"), Mode::NoLength);
        if (path.startsWith(QLatin1String("/stall/")))
            return serve(rest("/stall"), Mode::Stall);
        if (path.startsWith(QLatin1String("/truncate/")))
            return serve(rest("/truncate"), Mode::Truncate);
        serve(path, Mode::Whole);
    }

    void redirect(const char *scheme, quint16 port, const QString &path)
    {
        const QByteArray location
            = QByteArray(scheme) + "://127.0.0.1:" + QByteArray::number(port) + path.toUtf8();
        const QByteArray body = "moved to " + location;
        m_socket->write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the queued answer has been written.
        m_socket->disconnectFromHost();
    }

    enum class Mode { Whole, NoLength, Stall, Truncate };

    void serve(const QString &path, Mode mode)
    {
        // Folds any ".." before the folder test below: with root "/srv/files", "/../key.pem"
        // becomes "/srv/key.pem", which lacks the prefix "/srv/files/" and gets the 404. The slash
        // in that prefix also keeps out a sibling such as "/srv/files2".
        const QString local = QDir::cleanPath(m_setup.root + QLatin1Char('/') + path);
        m_file.setFileName(local);
        if (!local.startsWith(m_setup.root + QLatin1Char('/')) || !QFileInfo(local).isFile()
            || !m_file.open(QIODevice::ReadOnly)) {
            const QByteArray body = "<html><body>No such build: " + path.toUtf8() + "</body></html>";
            m_socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            m_socket->disconnectFromHost();
            return;
        }
        const qint64 size = m_file.size();
        QByteArray head
            = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (mode != Mode::NoLength)
            head += "Content-Length: " + QByteArray::number(size) + "\r\n";
        m_socket->write(head + "\r\n");
        m_mode = mode;
        // The header still announces the full size: for 1001 bytes, a stall or truncation sends
        // 500 and the client is left expecting 501 more.
        m_left = (mode == Mode::Stall || mode == Mode::Truncate) ? size / 2 : size;
        sendMore();
    }

    void sendMore()
    {
        // bytesWritten also fires for redirects and 404s, which have no file open, and again after
        // the last piece is queued.
        if (!m_file.isOpen() || m_done)
            return;
        while (m_left > 0 && m_socket->bytesToWrite() < queuedBytes) {
            const QByteArray piece = m_file.read(qMin(pieceBytes, m_left));
            if (piece.isEmpty())
                break;
            m_left -= piece.size();
            m_socket->write(piece);
        }
        if (m_left > 0)
            return;
        // Set before closing, since the bytes still queued can raise bytesWritten and call this
        // again.
        m_done = true;
        // A stall keeps the connection open and says nothing more.
        if (m_mode != Mode::Stall)
            m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    const Setup &m_setup;
    QByteArray m_request;
    bool m_answered = false;
    QFile m_file;
    Mode m_mode = Mode::Whole;
    // Body bytes not yet read from the file; those already read may still wait in the socket's
    // queue.
    qint64 m_left = 0;
    bool m_done = false;
};

class Server : public QTcpServer
{
public:
    Server(const Setup &setup, bool tls)
        : m_setup(setup)
        , m_tls(tls)
    {
    }

protected:
    // Takes over each raw descriptor itself, so no connection reaches QTcpServer's pending queue.
    // The socket type created here is what Setup::tls later goes by.
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_tls) {
            auto *socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
            new Connection(socket, m_setup);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Certificate and key must be in place before startServerEncryption begins the handshake.
        socket->setLocalCertificate(m_setup.certificate);
        socket->setPrivateKey(m_setup.key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        new Connection(socket, m_setup);
        // A client that refuses our certificate just goes away.
        connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    const Setup &m_setup;
    bool m_tls;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fputs("usage: https_test_server <folder> <certificate.pem> <key.pem>\n", stderr);
        return 2;
    }
    Setup setup;
    setup.root = QDir::cleanPath(QDir(args.at(1)).absolutePath());
    QFile certificate(args.at(2));
    QFile key(args.at(3));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        std::fputs("cannot read the certificate or the key\n", stderr);
        return 2;
    }
    setup.certificate = QSslCertificate(certificate.readAll(), QSsl::Pem);
    // Reads elliptic-curve keys only; an RSA key comes out null and ends the program with code 2.
    setup.key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
    if (setup.certificate.isNull() || setup.key.isNull()) {
        std::fputs("the certificate or the key is unusable\n", stderr);
        return 2;
    }

    Server https(setup, true);
    Server http(setup, false);
    // Without a port given, the system picks a free one for each server, so several runs can go
    // side by side.
    if (!https.listen(QHostAddress::LocalHost) || !http.listen(QHostAddress::LocalHost)) {
        std::fputs("cannot listen on 127.0.0.1\n", stderr);
        return 2;
    }
    // Known only after listen(). No request is handled before app.exec(), so every redirect sees
    // both ports.
    setup.httpsPort = https.serverPort();
    setup.httpPort = http.serverPort();
    say("ports " + QByteArray::number(setup.httpsPort) + ' ' + QByteArray::number(setup.httpPort));

    // The test that started us is gone when our standard input closes.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) {
            // A closed input stays readable, so the notifier would keep firing until the loop
            // ends.
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
