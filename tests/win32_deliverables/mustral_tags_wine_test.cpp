// mustral.dll's tag record under Wine, read through the stand-in runtime's
// metadata editor (WMVCore.dll next to this program; Wine's own editor is not
// implemented). The stand-in reads attributes from journal files that the
// cases write, or that PELDRIN.exe wrote through the stand-in writer.
#include "check.h"
#include "journal_format.h"
#include "mediaruntime/wmsdk.h"
#include "mustral_host.h"
#include "peldrin_process.h"
#include "wintest.h"

#include <cstring>
#include <utility>
#include <vector>

using mustraltest::Host;
using wmvdouble::attributeLine;

namespace {

// A list of pairs and not a map, so that comparing two of them also checks the order and any
// repeated key.
typedef std::vector<std::pair<std::string, std::string>> Entries;

std::string directory() { return wintest::ownDirectory(); }

// Loads the plug-in once, on first use, and shares the table among the cases. A failed load stays
// null, which is why each case requires the table first.
In_Module *plugin() {
    static Host host;
    static In_Module *table = host.load(directory() + "\\mustral.dll");
    return table;
}

// Widens by adding a zero high byte to each character, so it is right for ASCII only: "7" becomes
// 37 00, then 00 00 as the terminator.
std::string utf16(const std::string &ascii, bool terminated = true) {
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    if (terminated) bytes += std::string(2, '\0');
    return bytes;
}

// The stored size counts the terminator: "7/12" takes 4 * 2 + 2 = 10 bytes.
std::string stringAttribute(const char *name, const std::string &text) {
    std::string value = utf16(text);
    return attributeLine(0, name, WMT_TYPE_STRING, value.data(), value.size());
}

std::string dwordAttribute(const char *name, DWORD number) {
    return attributeLine(0, name, WMT_TYPE_DWORD, &number, 4);
}

// A journal file holding the given attribute lines; its path.
std::string fileWith(const char *name, const std::string &attributeLines) {
    // The name goes into the path, so a case that reuses another's name would overwrite its file.
    std::string path = directory() + "\\tags-" + name + ".wma";
    wintest::writeFile(path, std::string(wmvdouble::kJournalMagic) + "\n" + attributeLines);
    return path;
}

// Takes the record apart (and frees it as a host does): its entries, and
// whether the bytes past `used` are all zero.
Entries entriesOf(TagRecord *record, bool *tailZero) {
    // The buffer holds key, zero byte, value, zero byte, over and over up to `used`. The record is
    // gone afterwards, so check its size and `used` before calling this.
    Entries entries;
    const char *p = record->buffer, *end = record->buffer + record->used;
    while (p < end) {
        std::string key(p);
        p += key.size() + 1;
        std::string value(p);
        p += value.size() + 1;
        entries.emplace_back(key, value);
    }
    *tailZero = true;
    // Has to run before the buffer is freed.
    for (DWORD i = record->used; i < record->size; ++i) *tailZero = *tailZero && record->buffer[i] == 0;
    // The buffer is an allocation of its own, and its pointer lives in the record, so it is freed
    // first.
    LocalFree(record->buffer);
    LocalFree(record);
    return entries;
}

}  // namespace

CHECK_CASE(an_unreadable_file_gives_an_empty_record) {
    REQUIRE(plugin() != nullptr);
    // The second file still begins with the journal's magic line, which fileWith adds; only the
    // line after it is garbage.
    const std::string names[] = {directory() + "\\no-such-file.wma", fileWith("notjournal", "garbage\n")};
    for (const std::string &name : names) {
        TagRecord *record = plugin()->GetTagRecord(name.c_str());
        REQUIRE(record != nullptr);
        CHECK_EQ(8192u, record->size);
        CHECK_EQ(0u, record->used);
        bool tailZero = false;
        CHECK(entriesOf(record, &tailZero).empty());
        CHECK(tailZero);
    }
}

CHECK_CASE(title_and_author_give_exactly_two_entries) {
    REQUIRE(plugin() != nullptr);
    // Author is written first on purpose: the entries must come out in the record's own order,
    // Title before Artist, whatever the order in the file.
    std::string path = fileWith("two", stringAttribute("Author", "Someone") + stringAttribute("Title", "A Song"));
    TagRecord *record = plugin()->GetTagRecord(path.c_str());
    REQUIRE(record != nullptr);
    // "Title" 5, "A Song" 6, "Artist" 6, "Someone" 7, and one zero byte after each of the four
    // texts: 28.
    CHECK_EQ(unsigned(5 + 6 + 6 + 7 + 4), record->used);
    bool tailZero = false;
    Entries entries = entriesOf(record, &tailZero);
    CHECK(entries == (Entries{{"Title", "A Song"}, {"Artist", "Someone"}}));
    CHECK(tailZero);
}

// "Number": "WM/Track" as stored (no 1 added), else "WM/TrackNumber" read as
// a decimal text, else nothing.
CHECK_CASE(number_comes_from_track_or_track_number) {
    REQUIRE(plugin() != nullptr);
    struct Row {
        const char *name;
        std::string lines;
        const char *number;  // null: no "Number" entry
    };
    // "track5" has both attributes, and WM/Track wins. In the texts, leading blanks and a plus
    // sign are skipped and reading stops at the first non-digit; no digits at all gives 0, "-1"
    // wraps to 2^32 - 1, and the 16-digit text gives no entry.
    const Row rows[] = {
        {"track0", dwordAttribute("WM/Track", 0), "0"},
        {"track5", dwordAttribute("WM/Track", 5) + stringAttribute("WM/TrackNumber", "9"), "5"},
        {"tn7of12", stringAttribute("WM/TrackNumber", "7/12"), "7"},
        {"tnabc", stringAttribute("WM/TrackNumber", "abc"), "0"},
        {"tnspace", stringAttribute("WM/TrackNumber", "  +12x"), "12"},
        {"tnminus", stringAttribute("WM/TrackNumber", "-1"), "4294967295"},
        {"tnlong", stringAttribute("WM/TrackNumber", "1234567890123456"), nullptr},
        {"none", stringAttribute("Title", "t"), nullptr},
    };
    for (const Row &row : rows) {
        std::printf("  %s\n", row.name);
        TagRecord *record = plugin()->GetTagRecord(fileWith(row.name, row.lines).c_str());
        REQUIRE(record != nullptr);
        bool tailZero = false;
        const char *found = nullptr;
        std::string value;
        // The value is copied out because the entries last only as long as the loop; `found`
        // points into that copy and stays null when there is no "Number".
        for (const auto &entry : entriesOf(record, &tailZero))
            if (entry.first == "Number") value = entry.second, found = value.c_str();
        if (row.number)
            CHECK_EQ(std::string(row.number), std::string(found ? found : "(none)"));
        else
            CHECK(found == nullptr);
    }
}

CHECK_CASE(a_long_comment_grows_the_buffer_in_8192_byte_steps) {
    REQUIRE(plugin() != nullptr);
    std::string comment(20000, 'c');
    TagRecord *record = plugin()->GetTagRecord(fileWith("long", stringAttribute("Description", comment)).c_str());
    REQUIRE(record != nullptr);
    // "Comment" and its zero byte take 8 bytes, the text and its own 20001: 20009 in all. Two
    // steps hold 16384, so a third is needed, 3 * 8192 = 24576.
    CHECK_EQ(24576u, record->size);
    bool tailZero = false;
    Entries entries = entriesOf(record, &tailZero);
    CHECK(entries == (Entries{{"Comment", comment}}));
    CHECK(tailZero);
}

// What PELDRIN.exe stores comes back under the record's keys, in order.
CHECK_CASE(a_file_peldrin_wrote_comes_back_with_all_keys) {
    REQUIRE(plugin() != nullptr);
    peldrintest::Request request;
    request.baseName = directory() + "\\tags-roundtrip";
    request.track = 3;
    const char *texts[9] = {"T", "Au", "Al", "2001", "Jazz", "De", "Co", "http://u", "Enc"};
    for (int i = 0; i < 9; ++i) request.tags[i] = texts[i];
    // Removes what an earlier run left, so that the record can only come from this run's file.
    DeleteFileA((request.baseName + ".wma").c_str());
    {
        peldrintest::PeldrinProcess peldrin;
        REQUIRE(peldrin.start(directory() + "\\PELDRIN.exe"));
        REQUIRE(peldrin.send(peldrintest::encodeRequest(request)));
        REQUIRE(peldrin.readReply() == 0);
        REQUIRE(peldrin.send(peldrintest::sampleCommand(std::string(4000, '\1')) + peldrintest::le32(1)));
        CHECK_EQ(1, peldrin.readReply());
        // Once the process has exited, its file is complete and can be read below.
        CHECK_EQ(DWORD(0), peldrin.waitForExit());
    }
    TagRecord *record = plugin()->GetTagRecord((request.baseName + ".wma").c_str());
    REQUIRE(record != nullptr);
    bool tailZero = false;
    Entries entries = entriesOf(record, &tailZero);
    // The nine texts come back in the order of their index in `tags`; the track, a field of its
    // own, appears second as "Number".
    CHECK(entries == (Entries{{"Title", "T"},
                              {"Number", "3"},
                              {"Artist", "Au"},
                              {"Album", "Al"},
                              {"Year", "2001"},
                              {"Category", "Jazz"},
                              {"Comment", "De"},
                              {"Copyright", "Co"},
                              {"URL", "http://u"},
                              {"EncodedBy", "Enc"}}));
}

// Texts outside ASCII cross both programs in the system's ANSI code page:
// PELDRIN.exe stores them as UTF-16, the tag record gives the same ANSI bytes
// back.
CHECK_CASE(ansi_texts_come_back_unchanged) {
    REQUIRE(plugin() != nullptr);
    const WCHAR title[] = L"Caf\u00e9 \u00fcber \u00e5";
    char ansi[64] = {};
    BOOL lossy = FALSE;
    // `lossy` is set when a character has no place in the code page and a default one was put in
    // its stead; the round trip could not give the title back then.
    REQUIRE(WideCharToMultiByte(CP_ACP, 0, title, -1, ansi, sizeof ansi, nullptr, &lossy) > 0);
    if (lossy) {
        std::printf("  code page %u cannot hold the text; nothing to check\n", GetACP());
        return;
    }
    peldrintest::Request request;
    request.baseName = directory() + "\\tags-ansi-\xe9";
    // The byte E9 tries a path outside ASCII as well. Where it is not valid text by itself, as in
    // UTF-8, the conversion returns 0 and a plain name is used.
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, request.baseName.c_str(), -1, nullptr, 0) == 0)
        request.baseName = directory() + "\\tags-ansi";
    request.tags[0] = ansi;
    DeleteFileA((request.baseName + ".wma").c_str());
    {
        peldrintest::PeldrinProcess peldrin;
        REQUIRE(peldrin.start(directory() + "\\PELDRIN.exe"));
        REQUIRE(peldrin.send(peldrintest::encodeRequest(request)));
        REQUIRE(peldrin.readReply() == 0);
        // No samples are sent this time, as the case looks at the tags alone.
        REQUIRE(peldrin.send(peldrintest::le32(1)));
        CHECK_EQ(1, peldrin.readReply());
        CHECK_EQ(DWORD(0), peldrin.waitForExit());
    }
    std::string journalText;
    REQUIRE(wintest::readFile(request.baseName + ".wma", &journalText));
    wmvdouble::Journal journal;
    REQUIRE(wmvdouble::parseJournal(journalText, &journal));
    const wmvdouble::JournalAttribute *stored = journal.attribute("Title");
    REQUIRE(stored != nullptr);
    // Looks at the stored form itself, since two wrong conversions could cancel out in the round
    // trip. The size includes the terminator: 11 characters and a zero, 12 * 2 = 24 bytes.
    CHECK(stored->value == std::string(reinterpret_cast<const char *>(title), sizeof title));
    TagRecord *record = plugin()->GetTagRecord((request.baseName + ".wma").c_str());
    REQUIRE(record != nullptr);
    bool tailZero = false;
    Entries entries = entriesOf(record, &tailZero);
    // Title alone is expected: the tags and track left unset in the request must add no entries.
    CHECK(entries == (Entries{{"Title", ansi}}));
}

int main(int argc, char **argv) { return check::runAll(argc, argv); }
