#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include "tools/download.h"

// The local HTTPS server of the download tests (helpers/https_test_server.cpp),
// run as a separate program on 127.0.0.1. It serves the files below `root`;
// the paths it understands are listed at the top of its source.
class TestHttpsServer
{
public:
    // Starts the server with the certificate `certificate` ("server": signed by
    // the test CA; "rogue-server": signed by a CA nobody trusts). True once it
    // listens.
    bool start(const QString &root, const QString &certificate = QStringLiteral("server"))
    {
        const QString certs = QStringLiteral(TEST_CERT_DIR "/");
        m_process.setProgram(QStringLiteral(HTTPS_TEST_SERVER));
        m_process.setArguments({root, certs + certificate + QStringLiteral(".pem"),
            certs + certificate + QStringLiteral(".key")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        while (!m_output.contains('\n')) {
            if (!m_process.waitForReadyRead(10000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        const QList<QByteArray> words = m_output.left(m_output.indexOf('\n')).split(' ');
        m_output.remove(0, m_output.indexOf('\n') + 1);
        if (words.size() != 3 || words.at(0) != "ports")
            return false;
        m_httpsPort = words.at(1).toUShort();
        m_httpPort = words.at(2).toUShort();
        return m_httpsPort != 0;
    }

    ~TestHttpsServer()
    {
        // It ends when its standard input closes.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // "127.0.0.1:<port>", a host as the install's settings take it.
    QString host() const { return QStringLiteral("127.0.0.1:") + QString::number(m_httpsPort); }
    QString address(const QString &path) const { return QStringLiteral("https://") + host() + path; }
    QString plainAddress(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:") + QString::number(m_httpPort) + path;
    }

    // The requests since the last call, as "GET https <path>" or "GET http <path>".
    // The server names a request before it answers it.
    QStringList takeRequests()
    {
        while (m_process.waitForReadyRead(50))
            m_output += m_process.readAllStandardOutput();
        m_output += m_process.readAllStandardOutput();
        const int end = m_output.lastIndexOf('\n') + 1;
        const QString lines = QString::fromUtf8(m_output.left(end));
        m_output.remove(0, end);
        return lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Download options that trust the test CA alone, with a short stall limit.
    static DownloadOptions options(int stallLimitMs = 60000)
    {
        DownloadOptions options;
        options.trustedAuthorities = QSslCertificate::fromPath(QStringLiteral(TEST_CERT_DIR "/ca.pem"));
        options.stallLimitMs = stallLimitMs;
        return options;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_httpsPort = 0;
    quint16 m_httpPort = 0;
};
