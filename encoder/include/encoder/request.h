/*
 * The request a host sends before any command: the output base name, the
 * wanted encoding, the track number and the nine tag texts.
 *
 * On the pipe: a 261-byte base name field (ANSI, NUL-terminated within the
 * field), bitrate, sample rate, channel count, track number and tag block
 * length L as 32-bit little-endian values, then the L-byte tag block of nine
 * NUL-terminated ANSI texts.
 */
#ifndef ENCODER_REQUEST_H
#define ENCODER_REQUEST_H

#include "platform/win32.h"

#include <array>
#include <cstddef>
#include <string>

namespace encoder {

using WideString = std::basic_string<WCHAR>;

constexpr DWORD kBaseNameFieldBytes = 261;
/* The output name "<base>.wma" must fit in 260 characters. */
constexpr std::size_t kMaxBaseNameBytes = 256;
/* Nine short texts never need more; a larger claimed length is treated as a
 * transfer that failed rather than an allocation the host can force. */
constexpr DWORD kMaxTagBlockBytes = 1024 * 1024;
constexpr std::size_t kTagCount = 9;

/* Which text of the tag block fills which attribute, in block order. */
enum TagIndex { kTitle, kAuthor, kAlbumTitle, kYear, kGenre, kDescription, kCopyright, kPromotionUrl, kEncodedBy };

enum class BaseNameStatus { Usable, Empty, TooLong, NotInCodePage };

struct EncodeRequest {
    std::string baseName;  // ANSI, valid only when baseNameStatus is Usable
    BaseNameStatus baseNameStatus = BaseNameStatus::Empty;
    DWORD bitrate = 0;
    DWORD sampleRate = 0;
    DWORD channels = 0;
    DWORD track = 0;
    std::array<WideString, kTagCount> tags;
};

/* Reads the whole request. False when a field or the tag block arrived
 * short, or the tag block length is above kMaxTagBlockBytes (then nothing of
 * the block is read). No field is read after the first one that failed. */
bool readRequest(HANDLE pipe, EncodeRequest &request);

/* The base name held by a 261-byte field: the bytes before the first NUL.
 * A field without a NUL, or a name above kMaxBaseNameBytes, is TooLong; a
 * name that is not valid text in the ANSI code page is NotInCodePage (it
 * would be written under one name and deleted under another). */
BaseNameStatus parseBaseNameField(const char *field, std::string &name);

/* Converts the whole block from the ANSI code page to UTF-16 and splits it
 * at its NUL characters. Texts the block does not hold come back empty; an
 * unterminated last text ends at the end of the block. */
std::array<WideString, kTagCount> splitTagBlock(const char *block, std::size_t length);

}  // namespace encoder

#endif
