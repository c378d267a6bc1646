#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// Validation of ASC MHL files with xmllint against the format's own XML
// schemas (ASCMHL_SCHEMA_DIR: tests/data/ascmhl, their copy in the repository).
namespace mhlschema {

inline QString schemaPath(const QString &name)
{
    return QStringLiteral(ASCMHL_SCHEMA_DIR "/") + name;
}

// Why the schemas can't be used here, or "" when they can.
inline QString missingSchemas()
{
    for (const QString &name : {QStringLiteral("ASCMHL.xsd"), QStringLiteral("ASCMHLDirectory.xsd")}) {
        if (!QFile::exists(schemaPath(name)))
            return QStringLiteral("the ASC MHL schema %1 isn't there").arg(schemaPath(name));
    }
    return {};
}

// xmllint's complaints about `file` under the schema `schemaName`
// ("ASCMHL.xsd", "ASCMHLDirectory.xsd"); "" when it validates.
//
// The published ASCMHLDirectory.xsd imports the hash list schema from the web:
//   <import schemaLocation="https://raw.githubusercontent.com/ascmitc/mhl/master/xsd/ASCMHL.xsd" .../>
// The copy here imports the one beside it; should it be replaced by the
// published file, an XML catalog answers that address with the local copy,
// and --nonet keeps xmllint off the network either way.
inline QString schemaProblems(const QString &file, const QString &schemaName)
{
    QTemporaryDir scratch;
    const QString catalog = scratch.filePath(QStringLiteral("catalog.xml"));
    QFile catalogFile(catalog);
    if (!catalogFile.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the XML catalog");
    catalogFile.write(QStringLiteral(
        "<?xml version=\"1.0\"?>\n"
        "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n"
        "  <uri name=\"https://raw.githubusercontent.com/ascmitc/mhl/master/xsd/ASCMHL.xsd\" uri=\"%1\"/>\n"
        "</catalog>\n")
                          .arg(QUrl::fromLocalFile(schemaPath(QStringLiteral("ASCMHL.xsd"))).toString())
                          .toUtf8());
    catalogFile.close();

    QProcess xmllint;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XML_CATALOG_FILES"), catalog);
    xmllint.setProcessEnvironment(environment);
    xmllint.setProcessChannelMode(QProcess::MergedChannels);
    xmllint.start(QStringLiteral(XMLLINT_EXECUTABLE),
        {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"),
            schemaPath(schemaName), file});
    if (!xmllint.waitForFinished(60000))
        return QStringLiteral("xmllint didn't finish: ") + xmllint.errorString();
    const QString output = QString::fromUtf8(xmllint.readAll());
    if (xmllint.exitStatus() != QProcess::NormalExit || xmllint.exitCode() != 0)
        return output.isEmpty() ? QStringLiteral("xmllint failed") : output;
    return {};
}

} // namespace mhlschema
