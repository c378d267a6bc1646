#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

// Every JSON document the program reads or writes keeps its keys in the order
// they were first set; QJsonObject would sort them.
using OrderedJson = nlohmann::ordered_json;

// What writing a file came to: an empty error when the file was written.
struct WriteResult
{
    QString error {};
    bool ok() const { return error.isEmpty(); }
};

// What reading a JSON file came to: a value, or why there is none.
struct ReadResult
{
    std::optional<OrderedJson> value {};
    QString error {};
};

// The text of a settings file: 4-space indent, keys in their order, every
// character outside ASCII as a lower-case \u escape (surrogate pairs beyond
// U+FFFF), no line break after the closing brace, lines ended by `lineEnd`.
QByteArray toSettingsText(const OrderedJson &value, const QByteArray &lineEnd);

// Writes `value` as settings text with the platform's line ends. The file is
// replaced atomically: a crash or a full disk leaves the old file whole.
WriteResult writeSettingsFile(const QString &path, const OrderedJson &value);

// Reads and parses a whole JSON file; never throws.
ReadResult readJsonFile(const QString &path);
