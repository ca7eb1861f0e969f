/*
 * Replaces the description objects in the header of an already written ASF file and corrects its
 * file size and play duration. completeAsfHeader measures the file, parseHeader checks the header
 * and collects the objects to keep, and a new header is put together in memory. The data behind
 * the header is then moved to fit, the header written over the start, and the file cut if it
 * became shorter. parseHeader only reads, so a header it refuses leaves the file's contents as
 * they were.
 */
#include "asf_header.h"

#include "asf_objects.h"

#include <filesystem>
#include <system_error>

namespace mediaruntime {
namespace {

const size_t kHeaderObjectBytes = 30;  // id, size, object count, two reserved bytes
// Bounds the memory that parseHeader allocates from a size stored in the file.
const QWORD kLargestHeader = 16 * 1024 * 1024;
// Offsets inside the file properties object.
const size_t kFileSizeOffset = 40;
const size_t kPlayDurationOffset = 64;
const size_t kPrerollOffset = 80;
const size_t kFilePropertiesBytes = 104;

// Fewer bytes than asked for count as failure, so callers never see a partly filled buffer as
// success.
bool readAt(std::FILE *file, long long offset, BYTE *into, size_t count) {
    return fseeko(file, offset, SEEK_SET) == 0 && std::fread(into, 1, count, file) == count;
}

bool writeAt(std::FILE *file, long long offset, const BYTE *from, size_t count) {
    return fseeko(file, offset, SEEK_SET) == 0 && std::fwrite(from, 1, count, file) == count;
}

// Moves the bytes [from, end) of the file to start at to, in pieces, from
// the back when moving towards the end so nothing is overwritten unread.
bool moveTail(std::FILE *file, long long from, long long end, long long to) {
    std::vector<BYTE> piece(1 << 20);
    const long long length = end - from;
    for (long long done = 0; done < length;) {
        const long long step = std::min<long long>(static_cast<long long>(piece.size()), length - done);
        // When the data moves back, the offset simply follows done; when it moves forward, the
        // last piece goes first. A 1.5 MiB tail is then copied from 0.5 MiB, then from 0.
        const long long offset = to > from ? length - done - step : done;
        if (!readAt(file, from + offset, piece.data(), static_cast<size_t>(step))) return false;
        if (!writeAt(file, to + offset, piece.data(), static_cast<size_t>(step))) return false;
        done += step;
    }
    return true;
}

struct ParsedHeader {
    QWORD size = 0;
    std::vector<BYTE> keptObjects;  // every object but the attribute ones
    DWORD keptCount = 0;
    long long filePropertiesAt = -1;  // offset in keptObjects
};

// Walks the objects by their sizes until the body is used up; the object count stored in the
// header is not consulted.
bool parseHeader(std::FILE *file, long long fileSize, ParsedHeader &parsed) {
    BYTE start[kHeaderObjectBytes];
    if (!readAt(file, 0, start, sizeof start) || !asf::isGuid(start, asf::kHeaderObject)) return false;
    parsed.size = asf::readLe64(start + 16);
    if (parsed.size < kHeaderObjectBytes || parsed.size > kLargestHeader ||
        parsed.size > static_cast<QWORD>(fileSize))
        return false;
    // The size check above guarantees at least the 30 fixed bytes, so this subtraction cannot
    // wrap.
    std::vector<BYTE> body(parsed.size - kHeaderObjectBytes);
    if (!readAt(file, kHeaderObjectBytes, body.data(), body.size())) return false;
    for (size_t at = 0; at < body.size();) {
        if (body.size() - at < asf::kObjectHeaderBytes) return false;
        const QWORD size = asf::readLe64(&body[at + 16]);
        // The lower bound also keeps the loop moving, since a size of 0 would never advance it.
        // The upper bound keeps the object inside the body.
        if (size < asf::kObjectHeaderBytes || size > body.size() - at) return false;
        const BYTE *object = &body[at];
        if (!asf::isGuid(object, asf::kContentDescriptionObject) &&
            !asf::isGuid(object, asf::kExtendedContentDescriptionObject)) {
            if (asf::isGuid(object, asf::kFilePropertiesObject)) {
                if (size < kFilePropertiesBytes) return false;
                // Recorded before the object is appended, so it marks the object's first byte in
                // keptObjects. It stays -1 when there is no such object, which fails the parse.
                parsed.filePropertiesAt = static_cast<long long>(parsed.keptObjects.size());
            }
            asf::appendBytes(parsed.keptObjects, object, size);
            ++parsed.keptCount;
        }
        at += size;
    }
    return parsed.filePropertiesAt >= 0;
}

}  // namespace

HRESULT completeAsfHeader(std::FILE *file, const std::string &path, const HeaderCompletion &completion) {
    if (std::fflush(file) != 0 || fseeko(file, 0, SEEK_END) != 0) return E_FAIL;
    const long long fileSize = ftello(file);
    ParsedHeader parsed;
    if (fileSize < 0 || !parseHeader(file, fileSize, parsed)) return E_FAIL;

    std::vector<BYTE> header;
    const size_t start = asf::beginObject(header, asf::kHeaderObject);
    // The count must match the objects that follow: those kept plus those the caller supplies in
    // completion.objects.
    asf::appendLe32(header, parsed.keptCount + completion.objectCount);
    header.push_back(1);  // the two reserved bytes as every ASF file has them
    header.push_back(2);
    // Valid only while header holds nothing but its 30 fixed bytes; the kept objects are appended
    // directly after them.
    const size_t propertiesAt = header.size() + static_cast<size_t>(parsed.filePropertiesAt);
    asf::appendBytes(header, parsed.keptObjects.data(), parsed.keptObjects.size());
    asf::appendBytes(header, completion.objects.data(), completion.objects.size());
    asf::finishObject(header, start);

    const long long oldHeader = static_cast<long long>(parsed.size);
    const long long newHeader = static_cast<long long>(header.size());
    // A 50,000-byte file whose header shrinks from 900 to 700 bytes becomes 49,800 long.
    const long long newFileSize = fileSize - oldHeader + newHeader;
    BYTE *properties = &header[propertiesAt];
    const QWORD prerollMs = asf::readLe64(properties + kPrerollOffset);
    asf::writeLe64(properties + kFileSizeOffset, static_cast<QWORD>(newFileSize));
    // The preroll is in milliseconds and the duration in 100 ns units, so 2000 ms adds 20,000,000.
    asf::writeLe64(properties + kPlayDurationOffset, completion.playDuration + prerollMs * 10000);

    // Must precede the header write: a longer header would otherwise cover data not yet moved.
    if (newHeader != oldHeader && !moveTail(file, oldHeader, fileSize, newHeader)) return E_FAIL;
    if (!writeAt(file, 0, header.data(), header.size()) || std::fflush(file) != 0) return E_FAIL;
    // After a move towards the start, the old last bytes remain beyond the new end; in the 900 to
    // 700 case 200 of them are cut off here.
    if (newFileSize < fileSize) {
        std::error_code error;
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(newFileSize), error);
        if (error) return E_FAIL;
    }
    return S_OK;
}

}  // namespace mediaruntime
