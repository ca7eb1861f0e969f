// Prints tag records, as text or as JSON.
#ifndef HOSTS_PLAY_TAG_PRINTER_H
#define HOSTS_PLAY_TAG_PRINTER_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mustral/winamp_in.h"

namespace wmaplay {

using TagEntries = std::vector<std::pair<std::string, std::string>>;

// The entries of a record, walked up to used; a malformed tail is ignored.
TagEntries entriesOf(const TagRecord &record);
// Releases the buffer and the record as their owner must (free()).
void freeTagRecord(TagRecord *record);

void printTagsText(std::FILE *out, const std::string &file, const TagEntries &entries);
// One JSON object per file; the caller writes the surrounding array. A
// non-empty error goes in an "error" member.
void printTagsJson(std::FILE *out, const std::string &file, const TagEntries &entries, const std::string &error = "");

}  // namespace wmaplay

#endif
