/*
 * Reads the request in pipe order and converts its texts. An unusable base name is only noted in
 * the status and reading goes on, so the later fields are still taken off the pipe and the writer
 * session does the refusing. A false result may leave the request partly filled.
 */
#include "encoder/request.h"

#include "encoder/pipe_transfer.h"

#include <cstring>
#include <vector>

namespace encoder {

BaseNameStatus parseBaseNameField(const char *field, std::string &name) {
    const void *end = std::memchr(field, '\0', kBaseNameFieldBytes);
    if (end == nullptr) return BaseNameStatus::TooLong;
    std::size_t length = static_cast<const char *>(end) - field;
    if (length == 0) return BaseNameStatus::Empty;
    // The NUL may sit as late as index 260, so lengths 257 to 260 are caught here.
    if (length > kMaxBaseNameBytes) return BaseNameStatus::TooLong;
    // With no output buffer this call only checks the bytes and counts the characters.
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, field, static_cast<int>(length), nullptr, 0) <= 0)
        return BaseNameStatus::NotInCodePage;
    name.assign(field, length);
    return BaseNameStatus::Usable;
}

namespace {

WideString toWide(const char *text, std::size_t length) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (length == 0) return WideString();
    int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (units <= 0) return WideString();
    WideString wide(static_cast<std::size_t>(units), WCHAR(0));
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), &wide[0], units);
    return wide;
}

}  // namespace

std::array<WideString, kTagCount> splitTagBlock(const char *block, std::size_t length) {
    std::array<WideString, kTagCount> tags;
    WideString all = toWide(block, length);
    std::size_t start = 0;
    // The block "A", NUL, NUL, "B", NUL gives "A", an empty text and "B"; start then reaches 5,
    // the size, and the other six stay empty.
    for (std::size_t i = 0; i < kTagCount && start < all.size(); ++i) {
        std::size_t end = all.find(WCHAR(0), start);
        if (end == WideString::npos) end = all.size();
        tags[i] = all.substr(start, end - start);
        start = end + 1;
    }
    return tags;
}

bool readRequest(HANDLE pipe, EncodeRequest &request) {
    char nameField[kBaseNameFieldBytes];
    if (readExactly(pipe, nameField, sizeof nameField) != sizeof nameField) return false;
    request.baseNameStatus = parseBaseNameField(nameField, request.baseName);

    DWORD tagBlockLength = 0;
    // The array order is the order on the pipe and must not change.
    DWORD *fields[] = {&request.bitrate, &request.sampleRate, &request.channels, &request.track, &tagBlockLength};
    for (DWORD *field : fields) {
        if (!readUint32(pipe, *field)) return false;
    }
    if (tagBlockLength > kMaxTagBlockBytes) return false;

    std::vector<char> block(tagBlockLength);
    if (readExactly(pipe, block.data(), tagBlockLength) != tagBlockLength) return false;
    request.tags = splitTagBlock(block.data(), block.size());
    return true;
}

}  // namespace encoder
