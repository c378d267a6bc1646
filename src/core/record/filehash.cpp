/*
 * Computes several hashes of the same bytes in one pass and writes them as text. hashFile() reads
 * a file piece by piece into a StreamingHasher, which keeps one running state per distinct format
 * and feeds each piece to all of them. result() then gives hex text, or for C4 the base-58 form
 * made by c4IdFromSha512(). Format names come from hashFormatName(), which the reverse lookup
 * searches too.
 */
#include "record/filehash.h"

#include <algorithm>
#include <array>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <xxhash.h>

#include "workerpool.h"

namespace {

// The pieces hashFile() reads: large enough that a read's system call costs
// little beside the hashing, small enough to stay in the processor's cache
// between the read that fills it and the hash that reads it. On the 2 GB file
// of bench/bench_filehash.sh, 256 KiB and 1 MiB came out alike; 64 KiB (the
// piece xxh64sum reads) was slower in the runs made.
constexpr qint64 fileReadPiece = 256 * 1024;

// Two lower-case digits per byte, so an 8-byte hash gives 16 characters, leading zeros kept.
QString hexText(const unsigned char *bytes, size_t length)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes), static_cast<int>(length)).toHex());
}

// One format's running state. Only the member its format needs is set.
struct FormatState
{
    HashFormat format = HashFormat::Xxh64;
    // Not freed by this struct: States does that. Moving a FormatState, as the vector does when it
    // grows, copies the raw pointer, so a destructor freeing it here would leave the moved one
    // dangling.
    XXH64_state_t *xxh64 = nullptr;
    // Serves both Xxh3 and Xxh128, which share xxHash's state type.
    XXH3_state_t *xxh3 = nullptr;
    std::unique_ptr<QCryptographicHash> digest{};
};

QCryptographicHash::Algorithm digestAlgorithm(HashFormat format)
{
    switch (format) {
    case HashFormat::Md5:
        return QCryptographicHash::Md5;
    case HashFormat::Sha1:
        return QCryptographicHash::Sha1;
    case HashFormat::Sha256:
        return QCryptographicHash::Sha256;
    default:
        // C4 is a SHA-512 digest written in base 58.
        return QCryptographicHash::Sha512;
    }
}

// Allocates the state only when there is none and then resets it, so the constructor and reset()
// can both use it.
void startState(FormatState &state)
{
    switch (state.format) {
    case HashFormat::Xxh64:
        if (!state.xxh64)
            state.xxh64 = XXH64_createState();
        // The seed is part of the result: another one would give different hashes for the same
        // bytes.
        XXH64_reset(state.xxh64, 0);
        break;
    case HashFormat::Xxh3:
        if (!state.xxh3)
            state.xxh3 = XXH3_createState();
        XXH3_64bits_reset(state.xxh3);
        break;
    case HashFormat::Xxh128:
        if (!state.xxh3)
            state.xxh3 = XXH3_createState();
        // Reset, update and digest must all be of the same width. The 64-bit and 128-bit calls
        // take the same state type, so the compiler wouldn't notice a mix-up.
        XXH3_128bits_reset(state.xxh3);
        break;
    case HashFormat::C4:
    case HashFormat::Md5:
    case HashFormat::Sha1:
    case HashFormat::Sha256:
        if (!state.digest)
            state.digest = std::make_unique<QCryptographicHash>(digestAlgorithm(state.format));
        state.digest->reset();
        break;
    }
}

} // namespace

struct StreamingHasher::States
{
    std::vector<FormatState> formats{};

    // Each entry uses at most one of the two pointers; the other is null, which both free
    // functions accept. The digest goes with its unique_ptr.
    ~States()
    {
        for (FormatState &state : formats) {
            XXH64_freeState(state.xxh64);
            XXH3_freeState(state.xxh3);
        }
    }
};

QString hashFormatName(HashFormat format)
{
    switch (format) {
    case HashFormat::C4:
        return QStringLiteral("c4");
    case HashFormat::Md5:
        return QStringLiteral("md5");
    case HashFormat::Sha1:
        return QStringLiteral("sha1");
    case HashFormat::Sha256:
        return QStringLiteral("sha256");
    case HashFormat::Xxh128:
        return QStringLiteral("xxh128");
    case HashFormat::Xxh3:
        return QStringLiteral("xxh3");
    case HashFormat::Xxh64:
        return QStringLiteral("xxh64");
    }
    return {};
}

std::optional<HashFormat> hashFormatFromName(const QString &name)
{
    // Comparing with hashFormatName() keeps one spelling for both directions. The match is
    // case-sensitive: "md5" is found, "MD5" isn't. A new format has to be added to this list by
    // hand, as no compiler warning covers it.
    for (HashFormat format : {HashFormat::C4, HashFormat::Md5, HashFormat::Sha1, HashFormat::Sha256,
             HashFormat::Xxh128, HashFormat::Xxh3, HashFormat::Xxh64}) {
        if (name == hashFormatName(format))
            return format;
    }
    return std::nullopt;
}

std::optional<QString> findHash(const std::vector<HashValue> &hashes, HashFormat format)
{
    for (const HashValue &hash : hashes) {
        if (hash.format == format)
            return hash.text;
    }
    return std::nullopt;
}

StreamingHasher::StreamingHasher(const std::vector<HashFormat> &formats)
    : m_states(std::make_unique<States>())
{
    for (HashFormat format : formats) {
        // A format asked for twice is hashed once, at its first place: Md5, C4, Md5 gives two
        // results, md5 then c4.
        const bool seen = std::any_of(m_states->formats.begin(), m_states->formats.end(),
            [format](const FormatState &state) { return state.format == format; });
        if (seen)
            continue;
        m_states->formats.push_back(FormatState{format});
        startState(m_states->formats.back());
    }
}

// Defaulted here rather than in the class, because destroying the unique_ptr needs the complete
// States.
StreamingHasher::~StreamingHasher() = default;
// Leaves the source without states. addData() then does nothing on it and result() is empty.
StreamingHasher::StreamingHasher(StreamingHasher &&other) noexcept = default;
StreamingHasher &StreamingHasher::operator=(StreamingHasher &&other) noexcept = default;

// Only the order of the bytes counts, not how they are cut: "ab" then "c" hashes as "abc" does.
void StreamingHasher::addData(const char *data, qint64 length)
{
    if (length <= 0 || !m_states)
        return;
    const auto size = static_cast<size_t>(length);
    for (FormatState &state : m_states->formats) {
        switch (state.format) {
        case HashFormat::Xxh64:
            XXH64_update(state.xxh64, data, size);
            break;
        case HashFormat::Xxh3:
            XXH3_64bits_update(state.xxh3, data, size);
            break;
        case HashFormat::Xxh128:
            XXH3_128bits_update(state.xxh3, data, size);
            break;
        case HashFormat::C4:
        case HashFormat::Md5:
        case HashFormat::Sha1:
        case HashFormat::Sha256:
            // QCryptographicHash takes an int length: feed more than 2 GiB in parts.
            for (qint64 done = 0; done < length;) {
                // At most 1 GiB at a time, which fits an int: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
                const qint64 part = std::min<qint64>(length - done, 1 << 30);
                state.digest->addData(data + done, static_cast<int>(part));
                done += part;
            }
            break;
        }
    }
    // Counted once per call, however many formats there are, and also when there are none.
    m_bytes += length;
}

std::vector<HashValue> StreamingHasher::result() const
{
    std::vector<HashValue> hashes;
    if (!m_states)
        return hashes;
    for (const FormatState &state : m_states->formats) {
        QString text;
        switch (state.format) {
        case HashFormat::Xxh64: {
            XXH64_canonical_t canonical;
            // The canonical form is big-endian, so the text is the same on every processor: the
            // value 1 reads "0000000000000001".
            XXH64_canonicalFromHash(&canonical, XXH64_digest(state.xxh64));
            text = hexText(canonical.digest, sizeof canonical.digest);
            break;
        }
        case HashFormat::Xxh3: {
            XXH64_canonical_t canonical;
            XXH64_canonicalFromHash(&canonical, XXH3_64bits_digest(state.xxh3));
            text = hexText(canonical.digest, sizeof canonical.digest);
            break;
        }
        case HashFormat::Xxh128: {
            XXH128_canonical_t canonical;
            XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state.xxh3));
            text = hexText(canonical.digest, sizeof canonical.digest);
            break;
        }
        case HashFormat::C4:
            // A SHA-512 digest has the 64 bytes the conversion asks for, so the empty fallback
            // isn't expected here.
            text = c4IdFromSha512(state.digest->result()).value_or(QString());
            break;
        case HashFormat::Md5:
        case HashFormat::Sha1:
        case HashFormat::Sha256:
            text = QString::fromLatin1(state.digest->result().toHex());
            break;
        }
        hashes.push_back({state.format, text});
    }
    return hashes;
}

void StreamingHasher::reset()
{
    // After a move the earlier formats are gone: the hasher becomes usable again but computes no
    // hashes.
    if (!m_states)
        m_states = std::make_unique<States>();
    for (FormatState &state : m_states->formats)
        startState(state);
    m_bytes = 0;
}

// The hashes are filled in only once the end of the file is reached; a failed or stopped read
// returns the error without partial hashes.
FileHashResult hashFile(const QString &path, const std::vector<HashFormat> &formats)
{
    FileHashResult result;
    const QFileInfo info(path);
    // Refuses folders, and pipes, whose opening could block. A missing path passes on to open(),
    // whose error text says what is wrong.
    if (info.exists() && !info.isFile()) {
        result.error = QStringLiteral("cannot read %1: not a regular file").arg(path);
        return result;
    }
    // Unbuffered: QFile's own buffer would copy every byte once more on its way
    // to ours.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        result.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    StreamingHasher hasher(formats);
    // Needs no zeroing: only the bytes a read has filled are hashed.
    QByteArray buffer(static_cast<int>(fileReadPiece), Qt::Uninitialized);
    for (;;) {
        // Negative is an error and 0 the end of the file; a read shorter than the piece is fine,
        // since just that many bytes are passed on.
        const qint64 got = file.read(buffer.data(), fileReadPiece);
        if (got < 0) {
            result.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return result;
        }
        if (got == 0)
            break;
        hasher.addData(buffer.constData(), got);
        // The program is ending: a clip of a hundred gigabytes would hold it for minutes.
        if (workStopped()) {
            result.error = QStringLiteral("cannot read %1: %2").arg(path, hashStoppedReason);
            return result;
        }
    }
    result.hashes = hasher.result();
    // The bytes actually read, not the size from the folder entry, so it matches the hashes even
    // if the file grew meanwhile.
    result.size = hasher.bytesHashed();
    return result;
}

// The result is always 90 characters, "c4" and 88 digits. A digest whose number is 59 (1 * 58 + 1)
// gives the digits "22" behind 86 '1's.
std::optional<QString> c4IdFromSha512(const QByteArray &digest)
{
    constexpr int digestBytes = 64;
    constexpr int idDigits = 88;
    if (digest.size() != digestBytes)
        return std::nullopt;
    static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

    // Long division by 58 of the digest read as one big-endian number, one
    // base-58 digit (least significant first) per pass, until the number is 0.
    std::array<unsigned char, digestBytes> number{};
    std::copy(digest.begin(), digest.end(), number.begin());
    QByteArray digits;
    auto isZero = [&number] {
        return std::all_of(number.begin(), number.end(), [](unsigned char byte) { return byte == 0; });
    };
    while (!isZero()) {
        unsigned remainder = 0;
        for (unsigned char &byte : number) {
            // The remainder is at most 57, so this is at most 57 * 256 + 255 = 14847, and its
            // quotient by 58, at most 255, fits the byte again.
            const unsigned value = remainder * 256 + byte;
            byte = static_cast<unsigned char>(value / 58);
            remainder = value % 58;
        }
        digits.append(alphabet[remainder]);
    }
    // The passes gave the lowest digit first; the text wants the highest first.
    std::reverse(digits.begin(), digits.end());
    // 58^88 > 2^512, so 88 digits always hold the number; the rest are leading '1's (zeros).
    return QStringLiteral("c4") + QString(idDigits - digits.size(), QLatin1Char('1'))
        + QString::fromLatin1(digits);
}
