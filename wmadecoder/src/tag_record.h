/*
 * The tag record: up to ten file-level attributes of a WMA file as ANSI
 * key/value texts, in a record that belongs to the caller.
 */
#ifndef MUSTRAL_TAG_RECORD_H
#define MUSTRAL_TAG_RECORD_H

#include <cstdint>

#include "mustral/winamp_in.h"

/* Capacity step of a record's buffer. */
constexpr uint32_t kTagRecordStep = 8192;

/* An empty record with a zeroed 8192-byte buffer, or null. */
TagRecord *CreateTagRecord();
/* Appends key NUL value NUL, growing the buffer in 8192-byte steps. Does
 * nothing for a null record; on a failed allocation the record is unchanged. */
void AppendTag(TagRecord *record, const char *key, const char *value);
/* Appends the number as unsigned decimal text. */
void AppendTagNumber(TagRecord *record, const char *key, uint32_t number);
/* A new record for the named file (ANSI text), empty when the file cannot be
 * read; null only when not even an empty record could be allocated. */
TagRecord *GetTagRecord(const char *fileName);

/* Reads a track-number text: leading blanks, an optional sign, digits up to
 * the first other character; no digits give 0, values beyond 32 bits give
 * 4294967295, a "-" negates modulo 2^32. */
uint32_t parseTrackNumber(const char *text);

#endif
