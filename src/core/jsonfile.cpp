#include "jsonfile.h"

#include <exception>

#include <QFile>
#include <QSaveFile>

#include "platform.h"

QByteArray toSettingsText(const OrderedJson &value, const QByteArray &lineEnd)
{
    // ensure_ascii gives lower-case \u escapes and surrogate pairs beyond U+FFFF.
    // Text that is not valid UTF-8 is written with U+FFFD instead of throwing: a
    // settings file with one odd character beats no settings file.
    const std::string text = value.dump(4, ' ', true, OrderedJson::error_handler_t::replace);
    QByteArray bytes = QByteArray::fromStdString(text);
    // Every line break in the dump is structural: line breaks inside strings are
    // escaped as \n, so this never changes a value.
    if (lineEnd != QByteArrayLiteral("\n"))
        bytes.replace('\n', lineEnd);
    return bytes;
}

WriteResult writeSettingsFile(const QString &path, const OrderedJson &value)
{
    const QByteArray bytes = toSettingsText(value, Platform::lineEnd());
    // QSaveFile writes beside the target and renames over it on commit, so a
    // crash or a full disk leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return {QStringLiteral("cannot write %1: %2").arg(path, reason)};
    }
    if (!file.commit())
        return {QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    return {};
}

ReadResult readJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    try {
        OrderedJson value
            = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (value.is_discarded())
            return {std::nullopt, QStringLiteral("%1 is not valid JSON").arg(path)};
        return {std::move(value), {}};
    } catch (const std::exception &e) {
        // Parsing runs with exceptions off; this only catches running out of memory.
        return {std::nullopt, QStringLiteral("cannot parse %1: %2").arg(path, QString::fromUtf8(e.what()))};
    }
}
