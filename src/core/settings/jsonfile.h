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
    QString error{};
    bool ok() const { return error.isEmpty(); }
};

// What reading a JSON file came to: a value, or why there is none.
struct ReadResult
{
    std::optional<OrderedJson> value{};
    QString error{};
};

// How deep any document the program reads may nest, counting the outermost
// object or array as level 1. FFprobe's answer is four levels deep, a preset
// two, the preferences three; 64 leaves hand edits plenty of room. Copying,
// writing and comparing a value recurse once per level, so a document nested
// 100,000 deep would overflow the stack in any of them.
inline constexpr int maxJsonDepth = 64;

// Why a document couldn't be parsed.
enum class JsonFault {
    None,
    NotJson, // not exactly one JSON document: a syntax error, text that isn't UTF-8, a NUL byte
    TooDeep, // nested deeper than maxJsonDepth
    OutOfMemory,
};

// What parsing a document came to: a value, or the fault (with the parser's
// words for an OutOfMemory one).
struct ParsedJson
{
    std::optional<OrderedJson> value{};
    JsonFault fault = JsonFault::None;
    QString detail{};
};

// Parses `bytes` as exactly one JSON document of any type, nested at most
// maxJsonDepth levels. A UTF-8 byte-order mark at the start is skipped. The
// nesting is checked by a first pass that builds nothing, so a document nested
// too deep is never built at all. This is the one reader behind the
// preferences, the presets and FFprobe's answers. Never throws.
ParsedJson parseJsonDocument(const QByteArray &bytes);

// The text of a settings file: 4-space indent, keys in their order, every
// character outside ASCII as a lower-case \u escape (surrogate pairs beyond
// U+FFFF), no line break after the closing brace, lines ended by `lineEnd`.
QByteArray toSettingsText(const OrderedJson &value, const QByteArray &lineEnd);

// Writes `value` as settings text with the platform's line ends. The file is
// replaced atomically: a crash or a full disk leaves the old file whole.
WriteResult writeSettingsFile(const QString &path, const OrderedJson &value);

// Reads a whole file and parses it with parseJsonDocument(). Fails, with a
// reason naming the path, when the file is missing, isn't a regular file (a
// FIFO would never end the read), can't be read, or its content isn't JSON or
// is nested too deep. Never throws.
ReadResult readJsonFile(const QString &path);
