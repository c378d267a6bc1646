#include "settings/jsonfile.h"

#include <exception>
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform.h"

namespace {

// A first pass over a document that only follows its nesting and stops at the
// first container opened past maxJsonDepth. nlohmann's parser keeps its own
// stack on the heap, so neither pass recurses; only the value built by the
// second pass could be deep, and it is built only when this pass found it isn't.
class NestingCheck final : public nlohmann::json_sax<OrderedJson>
{
public:
    bool tooDeep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool key(string_t &) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    bool open()
    {
        tooDeep = ++m_depth > maxJsonDepth;
        return !tooDeep;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    int m_depth = 0;
};

} // namespace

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

ParsedJson parseJsonDocument(const QByteArray &bytes)
{
    // No JSON text holds a NUL byte (inside strings it must be written \u0000),
    // but the parser takes one for the end of the input: "{}\0anything" would
    // read as "{}" and silently drop the rest.
    if (bytes.contains('\0'))
        return {std::nullopt, JsonFault::NotJson, {}};
    const char *const begin = bytes.constData();
    const char *const end = begin + bytes.size();
    try {
        NestingCheck nesting;
        if (!OrderedJson::sax_parse(begin, end, &nesting))
            return {std::nullopt, nesting.tooDeep ? JsonFault::TooDeep : JsonFault::NotJson, {}};
        // Parsing runs with exceptions off.
        OrderedJson value = OrderedJson::parse(begin, end, nullptr, false);
        if (value.is_discarded())
            return {std::nullopt, JsonFault::NotJson, {}};
        return {std::move(value), JsonFault::None, {}};
    } catch (const std::exception &e) {
        // Only running out of memory throws here.
        return {std::nullopt, JsonFault::OutOfMemory, QString::fromUtf8(e.what())};
    }
}

ReadResult readJsonFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return {std::nullopt, QStringLiteral("cannot read %1: not a regular file").arg(path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    ParsedJson parsed = parseJsonDocument(bytes);
    switch (parsed.fault) {
    case JsonFault::None:
        break;
    case JsonFault::NotJson:
        return {std::nullopt, QStringLiteral("%1 is not valid JSON").arg(path)};
    case JsonFault::TooDeep:
        return {
            std::nullopt, QStringLiteral("%1 is nested deeper than %2 levels").arg(path).arg(maxJsonDepth)};
    case JsonFault::OutOfMemory:
        return {std::nullopt, QStringLiteral("cannot parse %1: %2").arg(path, parsed.detail)};
    }
    return {std::move(parsed.value), {}};
}
