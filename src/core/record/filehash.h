#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QLatin1String>
#include <QString>

// Hashes of the bytes a clip is rendered from and of the outputs, in the
// formats ASC MHL hash lists carry.
//
// Vocabulary:
// - hash format: one of the six an ASC MHL hash list names by element:
//   "c4", "md5", "sha1", "xxh128", "xxh3", "xxh64", and "sha256", which some
//   copy tools write although the format's schema doesn't name it. xxh64 is
//   the one the program always computes; the others only to check a clip
//   against a hash list that holds no xxh64.
// - hash text: a hash as a hash list writes it. Lower-case hexadecimal digits,
//   most significant first, for md5 (32), sha1 (40), sha256 (64), xxh64 (16), xxh3 (16, its
//   64-bit form) and xxh128 (32); for c4 the C4 id: "c4" and 88 base-58 digits
//   of the SHA-512 digest read as one big-endian number, left-padded with "1".

enum class HashFormat {
    C4,
    Md5,
    Sha1,
    Sha256,
    Xxh128,
    Xxh3,
    Xxh64,
};

// The element name of `format` in a hash list: "xxh64".
QString hashFormatName(HashFormat format);

// The format an element name names, or nothing for any other name ("xxh32",
// "XXH64": hash lists spell them in lower case).
std::optional<HashFormat> hashFormatFromName(const QString &name);

// One hash of some bytes.
struct HashValue
{
    HashFormat format = HashFormat::Xxh64;
    QString text{};

    bool operator==(const HashValue &other) const { return format == other.format && text == other.text; }
    bool operator!=(const HashValue &other) const { return !(*this == other); }
};

// The text of `format` among `hashes`, or nothing when it isn't there.
std::optional<QString> findHash(const std::vector<HashValue> &hashes, HashFormat format);

// Hashes bytes fed in pieces, in one or more formats at once: a render feeds
// each piece it reads from the clip, and asks for the result once the last
// piece is in. Not copyable (the xxHash states are owned); movable.
class StreamingHasher
{
public:
    // Hashes in each of `formats` (duplicates count once). No format: nothing
    // is hashed and result() is empty.
    explicit StreamingHasher(const std::vector<HashFormat> &formats = {HashFormat::Xxh64});
    ~StreamingHasher();
    StreamingHasher(StreamingHasher &&other) noexcept;
    StreamingHasher &operator=(StreamingHasher &&other) noexcept;
    StreamingHasher(const StreamingHasher &) = delete;
    StreamingHasher &operator=(const StreamingHasher &) = delete;

    // Adds `length` bytes at `data`. A negative length adds nothing.
    void addData(const char *data, qint64 length);
    void addData(const QByteArray &bytes) { addData(bytes.constData(), bytes.size()); }

    // How many bytes have been added since construction or reset().
    qint64 bytesHashed() const { return m_bytes; }

    // The hash texts of the bytes added so far, one per format in the order
    // given at construction. May be asked for again after more data.
    std::vector<HashValue> result() const;

    // Starts over with no bytes, in the same formats.
    void reset();

private:
    struct States;
    std::unique_ptr<States> m_states;
    qint64 m_bytes = 0;
};

// What hashing a whole file came to: its hashes and size, or why there are none.
struct FileHashResult
{
    std::vector<HashValue> hashes{};
    qint64 size = 0; // bytes read
    QString error{};

    bool ok() const { return error.isEmpty(); }
    bool operator==(const FileHashResult &other) const
    {
        return hashes == other.hashes && size == other.size && error == other.error;
    }
};

// Why a hash run on a stopped WorkerPool ended before the file's end.
inline const QLatin1String hashStoppedReason("the hash was stopped");

// Hashes the file at `path` in each of `formats`, reading it from start to end
// in pieces of 256 KiB. Blocks for as long as the read takes (a 2 GB file is
// about as long as `xxh64sum` on it), so call it off the GUI thread; it keeps
// no state and touches nothing shared. Fails with "cannot read <path>: <why>"
// when the file is missing, isn't a regular file (a FIFO would never end the
// read) or a read fails, and with hashStoppedReason as the why once the
// WorkerPool it runs on is stopped (workStopped(), asked after each piece).
// Never throws.
FileHashResult hashFile(const QString &path, const std::vector<HashFormat> &formats = {HashFormat::Xxh64});

// The C4 id of a SHA-512 digest (64 bytes): "c4" and its 88 base-58 digits.
// Nothing for a digest of any other length.
std::optional<QString> c4IdFromSha512(const QByteArray &digest);
