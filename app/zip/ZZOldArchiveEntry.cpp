/*
 * Reads one entry of an archive already loaded by a shared layout, whose mapped bytes hold every
 * header this entry looks at. The constructor keeps only offsets and the encryption mode; the
 * other accessors decode the central header again on each call. Before any data is handed out, the
 * local header is bounded and compared with the central one, the data's bounds are worked out, and
 * the layout's computed local file lengths are required. The data readers run
 * checkEncryptionAndCompression, fileData and checkUncompressedSize in that order. streamForData
 * then chains a memory stream, an optional decryptor, an optional inflater and a verifying stream
 * that checks length and checksum.
 */
#include "ZZOldArchiveEntry.h"

#include <cstring>
#include <ctime>
#include <zlib.h>

#include "ZZAESDecryptInputStream.h"
#include "ZZDataProvider.h"
#include "ZZError.h"
#include "ZZExtraField.h"
#include "ZZInflateInputStream.h"
#include "ZZLittleEndian.h"
#include "ZZMemoryInputStream.h"
#include "ZZOldArchiveEntryWriter.h"
#include "ZZStandardDecryptInputStream.h"
#include "ZZStringEncoding.h"
#include "ZZVerifyingInputStream.h"

namespace
{
constexpr std::uint16_t encryptedFlag = 1 << 0;
constexpr std::uint16_t dataDescriptorFlag = 1 << 3;
constexpr std::uint16_t strongEncryptionFlag = 1 << 6;
constexpr std::uint16_t utf8NameFlag = 1 << 11;
constexpr std::uint16_t storedMethod = 0;
constexpr std::uint16_t deflatedMethod = 8;
constexpr std::uint64_t standardEncryptionHeaderLength = 12;
constexpr std::uint32_t saturated32 = 0xFFFFFFFF;
// Deflate cannot expand data by more than this factor.
constexpr std::uint64_t largestDeflateRatio = 1032;

// Without the encrypted bit, the other markers are ignored; a WinZip-AES block outranks the
// strong-encryption bit.
ZZEncryptionMode encryptionModeOf(std::uint16_t flags, const std::uint8_t *extra, std::uint16_t extraLength)
{
    if (!(flags & encryptedFlag))
        return ZZEncryptionModeNone;
    if (ZZExtraField::hasBlock(extra, extraLength, ZZExtraField::winZipAESId))
        return ZZEncryptionModeWinZipAES;
    return flags & strongEncryptionFlag ? ZZEncryptionModeStrong : ZZEncryptionModeStandard;
}
}

ZZOldArchiveEntry::ZZOldArchiveEntry(std::shared_ptr<const ZZArchiveLayout> layout, std::size_t index,
                                     std::uint64_t encoding)
    : m_layout(std::move(layout)), m_index(index), m_centralFileHeader(m_layout->centralFileHeader(index)),
      m_encoding(encoding)
{
    // Taken once here; every later accessor reads the central header again through its stored
    // offset.
    const ZZCentralFileHeader central = centralFileHeader();
    m_localFileHeader = central.relativeOffsetOfLocalHeader();
    m_encryptionMode = encryptionModeOf(central.generalPurposeBitFlag(), central.extraField(), central.extraFieldLength());
}

const ZZBytes &ZZOldArchiveEntry::contents() const
{
    return m_layout->contents();
}

ZZCentralFileHeader ZZOldArchiveEntry::centralFileHeader() const
{
    return ZZCentralFileHeader(contents().data + m_centralFileHeader);
}

// The fixed part must fit before the header is read at all, because totalLength reads its name and
// extra lengths. Both tests subtract from localFilesEnd, so a huge offset cannot wrap. For
// example, with an end of 100 and an offset of 90, only 10 bytes remain, which is less than the
// fixed length, so the read fails.
std::optional<ZZLocalFileHeader> ZZOldArchiveEntry::localFileHeader(Error *error) const
{
    const std::uint64_t localFilesEnd = m_layout->localFilesEnd();
    if (m_localFileHeader > localFilesEnd || localFilesEnd - m_localFileHeader < ZZLocalFileHeader::fixedLength) {
        zzFail(error, zzError(ZZLocalFileReadErrorCode));
        return std::nullopt;
    }
    const ZZLocalFileHeader local(contents().data + m_localFileHeader);
    if (local.totalLength() > localFilesEnd - m_localFileHeader) {
        zzFail(error, zzError(ZZLocalFileReadErrorCode));
        return std::nullopt;
    }
    return local;
}

std::uint64_t ZZOldArchiveEntry::dataOffset(const ZZLocalFileHeader &local) const
{
    return m_localFileHeader + local.totalLength();
}

std::uint64_t ZZOldArchiveEntry::localFileHeaderOffset() const
{
    return m_localFileHeader;
}

ZZEncryptionMode ZZOldArchiveEntry::encryptionMode() const
{
    return m_encryptionMode;
}

bool ZZOldArchiveEntry::compressed() const
{
    return compressionMethod() != storedMethod;
}

bool ZZOldArchiveEntry::encrypted() const
{
    return centralFileHeader().generalPurposeBitFlag() & encryptedFlag;
}

// WinZip-AES entries take their method from the AES block, or from the central header when that
// block cannot be found.
std::uint16_t ZZOldArchiveEntry::compressionMethod() const
{
    const ZZCentralFileHeader central = centralFileHeader();
    if (m_encryptionMode == ZZEncryptionModeWinZipAES) {
        if (const auto aes = ZZWinZipAESExtra::find(central.extraField(), central.extraFieldLength()))
            return aes->compressionMethod;
    }
    return central.compressionMethod();
}

std::uint32_t ZZOldArchiveEntry::crc32() const
{
    return centralFileHeader().crc32();
}

std::uint64_t ZZOldArchiveEntry::compressedSize() const
{
    return centralFileHeader().compressedSize();
}

std::uint64_t ZZOldArchiveEntry::uncompressedSize() const
{
    return centralFileHeader().uncompressedSize();
}

// Fields are packed as bit ranges, and seconds are kept in two-second units. Time 28079 gives hour
// 28079>>11 = 13, minute (28079>>5)&63 = 45 and second (28079*2)&62 = 30. Date 20687 gives day 15,
// month (6-1) = 5 and year 40+1980, which is 120 counted from 1900. mktime reads these fields as
// local time, and tm_isdst -1 lets it decide daylight saving.
Date ZZOldArchiveEntry::lastModified() const
{
    const ZZCentralFileHeader central = centralFileHeader();
    const std::uint16_t time = central.lastModFileTime();
    const std::uint16_t date = central.lastModFileDate();
    std::tm components {};
    components.tm_sec = (time * 2) & 0x3E;
    components.tm_min = (time >> 5) & 0x3F;
    components.tm_hour = time >> 11;
    components.tm_mday = date & 0x1F;
    components.tm_mon = ((date >> 5) & 0x0F) - 1;
    components.tm_year = (date >> 9) + 1980 - 1900;
    components.tm_isdst = -1;
    return Date{static_cast<double>(std::mktime(&components))};
}

std::uint16_t ZZOldArchiveEntry::fileMode() const
{
    const ZZCentralFileHeader central = centralFileHeader();
    const std::uint32_t attributes = central.externalFileAttributes();
    // Host 3 keeps the mode in the attributes' upper half. Hosts 0 and 10 are given a mode built
    // from bits 0x18 (directory 040755 otherwise 0100644), and bit 0x01 clears the owner's write
    // bit. Any other host gives 0.
    switch (central.fileAttributeCompatibility()) {
    case 3:
        return static_cast<std::uint16_t>(attributes >> 16);
    case 0:
    case 10: {
        std::uint16_t mode = attributes & 0x18 ? 040755 : 0100644;
        if (attributes & 0x01)
            mode &= static_cast<std::uint16_t>(~0200);
        return mode;
    }
    default:
        return 0;
    }
}

std::string_view ZZOldArchiveEntry::rawFileName() const
{
    const ZZCentralFileHeader central = centralFileHeader();
    return std::string_view(reinterpret_cast<const char *>(central.fileName()), central.fileNameLength());
}

std::optional<std::string> ZZOldArchiveEntry::fileName() const
{
    const ZZCentralFileHeader central = centralFileHeader();
    // The name flag forces UTF-8; otherwise the encoding given at construction applies.
    const std::uint64_t encoding = central.generalPurposeBitFlag() & utf8NameFlag ? ZZUTF8StringEncoding : m_encoding;
    return zzDecodeString(central.fileName(), central.fileNameLength(), encoding);
}

// Fails unless the local header repeats the central one's version, flags, time, date, name,
// method, sizes, CRC and encryption mode.
bool ZZOldArchiveEntry::check(Error *error) const
{
    const auto local = localFileHeader(error);
    if (!local)
        return false;
    const ZZCentralFileHeader central = centralFileHeader();
    const Error mismatch = zzError(ZZLocalFileReadErrorCode);
    if (local->signature() != ZZLocalFileHeader::sign || local->versionNeededToExtract() != central.versionNeededToExtract()
        || local->generalPurposeBitFlag() != central.generalPurposeBitFlag()
        || local->lastModFileTime() != central.lastModFileTime() || local->lastModFileDate() != central.lastModFileDate()
        || local->fileNameLength() != central.fileNameLength()
        || std::memcmp(local->fileName(), central.fileName(), central.fileNameLength()) != 0)
        return zzFail(error, mismatch);
    // A WinZip-AES entry's headers both carry 99; the real method is in its extra block.
    const std::uint16_t method = m_encryptionMode == ZZEncryptionModeWinZipAES ? central.compressionMethod()
                                                                              : compressionMethod();
    if (local->compressionMethod() != method)
        return zzFail(error, mismatch);
    // With a data descriptor, the local sizes and CRC are not compared; the layout's computed
    // length for this record must exist instead.
    if (local->generalPurposeBitFlag() & dataDescriptorFlag) {
        if (!localFileLength(error))
            return false;
    } else {
        std::uint64_t localCompressed = local->compressedSize();
        std::uint64_t localUncompressed = local->uncompressedSize();
        const auto zip64 = ZZExtraField::find(local->extraField(), local->extraFieldLength(), ZZExtraField::zip64Id);
        // The zip64 values replace the local ones only when both 32-bit sizes are saturated and
        // the block holds at least 16 bytes, uncompressed first and compressed second.
        if (localCompressed == saturated32 && localUncompressed == saturated32 && zip64 && zip64->size >= 16) {
            localUncompressed = zzRead64(zip64->data);
            localCompressed = zzRead64(zip64->data + 8);
        }
        if (local->crc32() != central.crc32() || localCompressed != central.compressedSize()
            || localUncompressed != central.uncompressedSize())
            return zzFail(error, mismatch);
    }
    if (encryptionModeOf(local->generalPurposeBitFlag(), local->extraField(), local->extraFieldLength()) != m_encryptionMode)
        return zzFail(error, mismatch);
    return true;
}

bool ZZOldArchiveEntry::checkCopiedWhole(Error *error) const
{
    const auto local = localFileHeader(error);
    if (!local)
        return false;
    // Whether a descriptor follows the data decides where the record ends: both headers must say the same.
    if (local->signature() != ZZLocalFileHeader::sign
        || ((local->generalPurposeBitFlag() ^ centralFileHeader().generalPurposeBitFlag()) & dataDescriptorFlag))
        return zzFail(error, zzError(ZZLocalFileReadErrorCode));
    // Unlike check, this compares only the signature and the descriptor flag, then needs the
    // record's computed length.
    return localFileLength(error).has_value();
}

// The layout computes the lengths of all local records, or fails and returns null. This entry's
// length is the one at its own index.
std::optional<std::uint64_t> ZZOldArchiveEntry::localFileLength(Error *error) const
{
    const std::vector<std::uint64_t> *lengths = m_layout->localFileLengths(error);
    if (!lengths)
        return std::nullopt;
    return (*lengths)[m_index];
}

bool ZZOldArchiveEntry::checkEncryptionAndCompression(Error *error) const
{
    // Strong encryption and any mode numbered above WinZip-AES are refused, and so are methods
    // other than stored and deflate.
    if (m_encryptionMode == ZZEncryptionModeStrong || m_encryptionMode > ZZEncryptionModeWinZipAES)
        return zzFail(error, zzError(ZZUnsupportedEncryptionMethod));
    if (m_encryptionMode == ZZEncryptionModeWinZipAES) {
        const auto local = localFileHeader(error);
        if (!local)
            return false;
        const auto aes = ZZWinZipAESExtra::find(local->extraField(), local->extraFieldLength());
        // The AES strength is read from the local header's block, the same one that fileData and
        // streamForData use.
        if (!aes || aes->strength < 1 || aes->strength > 3)
            return zzFail(error, zzError(ZZUnsupportedEncryptionMethod));
    }
    const std::uint16_t method = compressionMethod();
    if (method != storedMethod && method != deflatedMethod)
        return zzFail(error, zzError(ZZUnsupportedCompressionMethod));
    return true;
}

std::optional<ZZBytes> ZZOldArchiveEntry::fileData(Error *error) const
{
    // Read only while no local file overlaps another, and while the file still holds the whole mapping.
    if (!m_layout->localFileLengths(error))
        return std::nullopt;
    if (!contents().isWhole()) {
        zzFail(error, zzError(ZZLocalFileReadErrorCode));
        return std::nullopt;
    }
    const auto local = localFileHeader(error);
    if (!local)
        return std::nullopt;
    // The data begins just after the local header and runs for the central compressed size, and it
    // must end within the local files.
    std::uint64_t start = dataOffset(*local);
    std::uint64_t length = centralFileHeader().compressedSize();
    const std::uint64_t localFilesEnd = m_layout->localFilesEnd();
    if (start > localFilesEnd || length > localFilesEnd - start) {
        zzFail(error, zzError(ZZLocalFileReadErrorCode));
        return std::nullopt;
    }
    // Standard encryption puts a 12-byte header before the data: a compressed size of 112 leaves
    // 100 bytes starting 12 bytes later.
    if (m_encryptionMode == ZZEncryptionModeStandard) {
        if (length < standardEncryptionHeaderLength) {
            zzFail(error, zzError(ZZLocalFileReadErrorCode));
            return std::nullopt;
        }
        start += standardEncryptionHeaderLength;
        length -= standardEncryptionHeaderLength;
    } else if (m_encryptionMode == ZZEncryptionModeWinZipAES) {
        const auto aes = ZZWinZipAESExtra::find(local->extraField(), local->extraFieldLength());
        if (!aes || aes->strength < 1 || aes->strength > 3) {
            zzFail(error, zzError(ZZUnsupportedEncryptionMethod));
            return std::nullopt;
        }
        // WinZip-AES places the salt and two more bytes before the data and the authentication
        // code after it, and both are cut off here. streamForData finds them again from
        // dataOffset.
        const std::uint64_t salt = ZZAESDecryptInputStream::saltLength(aes->strength);
        const std::uint64_t overhead = salt + 2 + ZZAESDecryptInputStream::authenticationCodeLength;
        if (length < overhead) {
            zzFail(error, zzError(ZZLocalFileReadErrorCode));
            return std::nullopt;
        }
        start += salt + 2;
        length -= overhead;
    }
    return contents().slice(start, length);
}

std::optional<std::uint32_t> ZZOldArchiveEntry::expectedCRC32() const
{
    if (m_encryptionMode == ZZEncryptionModeWinZipAES) {
        // AE-2 leaves the CRC out; its authentication code guards the data instead.
        const ZZCentralFileHeader central = centralFileHeader();
        const auto aes = ZZWinZipAESExtra::find(central.extraField(), central.extraFieldLength());
        // A missing AES block also gives no CRC, so the verifying stream checks only the length.
        if (!aes || aes->vendorVersion == 2)
            return std::nullopt;
    }
    return crc32();
}

bool ZZOldArchiveEntry::checkUncompressedSize(std::uint64_t dataLength, Error *error) const
{
    const std::uint64_t size = uncompressedSize();
    // Stored data must match exactly. Deflated data may claim at most 1032 times its length plus
    // 1024, so 1000 bytes allow up to 1,033,024. A failure here is reported as a checksum error.
    const bool plausible = compressionMethod() == storedMethod ? size == dataLength
                                                                : size <= dataLength * largestDeflateRatio + 1024;
    return plausible || zzFail(error, zzError(ZZInvalidCRChecksum));
}

std::unique_ptr<ZZInputStream> ZZOldArchiveEntry::streamForData(const ZZBytes &data, const std::string &password,
                                                                Error *error) const
{
    const auto local = localFileHeader(error);
    // fileData runs again here. This gives every caller its bounds checks, and it confirms that
    // the AES block exists before aes is used below.
    if (!local || !fileData(error))
        return nullptr;
    const ZZCentralFileHeader central = centralFileHeader();
    const std::uint64_t start = dataOffset(*local);
    std::unique_ptr<ZZInputStream> stream = std::make_unique<ZZMemoryInputStream>(data);
    switch (m_encryptionMode) {
    case ZZEncryptionModeWinZipAES: {
        const auto aes = ZZWinZipAESExtra::find(local->extraField(), local->extraFieldLength());
        // The code sits in the last bytes of the compressed size. The decryptor reads the salt
        // from the data offset, since the slice passed in starts after it.
        const std::uint64_t codeAt = start + central.compressedSize() - ZZAESDecryptInputStream::authenticationCodeLength;
        stream = ZZAESDecryptInputStream::create(std::move(stream), password, contents().data + start, aes->strength,
                                                 contents().slice(codeAt, ZZAESDecryptInputStream::authenticationCodeLength),
                                                 error);
        break;
    }
    case ZZEncryptionModeStandard: {
        // With a data descriptor, the decrypted header is checked against the modification time.
        // Otherwise it is checked against the CRC's upper 16 bits.
        const std::uint16_t check = central.generalPurposeBitFlag() & dataDescriptorFlag
            ? central.lastModFileTime()
            : static_cast<std::uint16_t>(central.crc32() >> 16);
        stream = ZZStandardDecryptInputStream::create(std::move(stream), password, contents().data + start, check,
                                                      central.versionMadeBy(), error);
        break;
    }
    case ZZEncryptionModeNone:
        break;
    default:
        zzFail(error, zzError(ZZUnsupportedEncryptionMethod));
        return nullptr;
    }
    if (!stream)
        return nullptr;
    const std::uint16_t method = compressionMethod();
    if (method == deflatedMethod) {
        stream = std::make_unique<ZZInflateInputStream>(std::move(stream));
    } else if (method != storedMethod) {
        zzFail(error, zzError(ZZUnsupportedCompressionMethod));
        return nullptr;
    }
    // The verifying stream is outermost, so it counts and checksums the inflated, decrypted bytes.
    return std::make_unique<ZZVerifyingInputStream>(std::move(stream), uncompressedSize(), expectedCRC32());
}

std::unique_ptr<ZZInputStream> ZZOldArchiveEntry::newStreamWithPassword(const std::string &password, Error *error) const
{
    if (!checkEncryptionAndCompression(error))
        return nullptr;
    const auto data = fileData(error);
    if (!data || !checkUncompressedSize(data->size, error))
        return nullptr;
    return streamForData(*data, password, error);
}

std::optional<Data> ZZOldArchiveEntry::newDataWithPassword(const std::string &password, Error *error) const
{
    if (!checkEncryptionAndCompression(error))
        return std::nullopt;
    const auto data = fileData(error);
    if (!data || !checkUncompressedSize(data->size, error))
        return std::nullopt;
    // Unencrypted data is inflated in one call and its CRC computed here, with no stream chain.
    if (!encrypted()) {
        std::optional<Data> result;
        if (compressionMethod() == deflatedMethod)
            result = ZZInflateInputStream::decompressData(*data, uncompressedSize());
        else
            result = Data(data->data, data->data + data->size);
        if (!result || ::crc32_z(0, result->data(), result->size()) != crc32()) {
            zzFail(error, zzError(ZZInvalidCRChecksum));
            return std::nullopt;
        }
        // Shortened while it was copied: the copy may hold zeros for the lost part.
        if (!contents().isWhole()) {
            zzFail(error, zzError(ZZLocalFileReadErrorCode));
            return std::nullopt;
        }
        return result;
    }
    auto stream = streamForData(*data, password, error);
    if (!stream)
        return std::nullopt;
    Data result(uncompressedSize());
    stream->open();
    std::uint64_t total = 0;
    // Starts at 1 so that the loop runs at least once. A negative count ends it as an error, and
    // zero ends it as the end of the stream.
    std::int64_t count = 1;
    while (total < result.size() && count > 0) {
        count = stream->read(result.data() + total, result.size() - total);
        if (count > 0)
            total += static_cast<std::uint64_t>(count);
    }
    // One more read reaches the end, where the length and checksums are checked.
    std::uint8_t spare = 0;
    // The extra read must return 0. A read error is not repeated, and data past the declared size
    // counts as a failure.
    if (count >= 0)
        count = stream->read(&spare, 1);
    const auto streamError = stream->streamError();
    stream->close();
    if (count != 0 || total != result.size()) {
        // The stream's own error is preferred, and a checksum error is reported when the stream
        // has none.
        zzFail(error, streamError.value_or(zzError(ZZInvalidCRChecksum)));
        return std::nullopt;
    }
    return result;
}

std::unique_ptr<ZZDataProvider> ZZOldArchiveEntry::newDataProviderWithPassword(const std::string &password,
                                                                               Error *error) const
{
    // Stored, unencrypted entries are read whole and checked through newDataWithPassword.
    if (!compressed() && !encrypted()) {
        auto data = newDataWithPassword(password, error);
        return data ? ZZDataProvider::directWithData(std::move(*data)) : nullptr;
    }
    if (!checkEncryptionAndCompression(error))
        return nullptr;
    const auto data = fileData(error);
    if (!data || !checkUncompressedSize(data->size, error))
        return nullptr;
    // The lambda holds a copy of the entry and so a share of the layout. That keeps the mapped
    // bytes valid until the provider builds its stream, and no error is collected then.
    return ZZDataProvider::sequentialWithStream(
        [entry = *this, bytes = *data, password] { return entry.streamForData(bytes, password, nullptr); });
}

std::unique_ptr<ZZArchiveEntryWriter> ZZOldArchiveEntry::newWriterCanSkipLocalFile(bool canSkipLocalFile,
                                                                                   Error *error) const
{
    const auto length = localFileLength(error);
    if (!length)
        return nullptr;
    const ZZCentralFileHeader central = centralFileHeader();
    // The central record is cut by its own total length and the local record by the layout's
    // computed length, which includes any descriptor.
    return std::make_unique<ZZOldArchiveEntryWriter>(contents().slice(m_centralFileHeader, central.totalLength()),
                                                     contents().slice(m_localFileHeader, *length), m_localFileHeader,
                                                     canSkipLocalFile);
}
