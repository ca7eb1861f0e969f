// Tag records: building, growing, and reading a file's attributes through
// the runtime's metadata editor (a test double here).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_runtime.h"
#include "mustral/winamp_in.h"
#include "tag_record.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Walks the entries up to used, as a host does.
Entries entriesOf(const TagRecord *record) {
    // Keys and values alternate, each closed by one zero byte, so the walk steps by string length
    // plus one. The entry "A" = "1" takes four bytes. An empty value still takes its zero byte,
    // and a repeated key comes back as a separate pair.
    Entries entries;
    uint32_t at = 0;
    while (at < record->used) {
        std::string key(record->buffer + at);
        at += static_cast<uint32_t>(key.size()) + 1;
        std::string value(record->buffer + at);
        at += static_cast<uint32_t>(value.size()) + 1;
        entries.emplace_back(key, value);
    }
    return entries;
}

// Checks the bytes from used up to size. When the entries fill the buffer exactly, used equals
// size, the loop does not run and the answer is true.
bool restIsZero(const TagRecord *record) {
    for (uint32_t i = record->used; i < record->size; ++i) {
        if (record->buffer[i] != 0) return false;
    }
    return true;
}

// The buffer goes first because its pointer is held in the record. Null is accepted because a test
// may finish without having made a record.
void freeRecord(TagRecord *record) {
    if (record == nullptr) return;
    LocalFree(record->buffer);
    LocalFree(record);
}

// The fixture owns at most one record, in record_. A test that stores a new one there must free
// the old one first; TearDown frees the last.
class TagRecordTest : public ::testing::Test {
protected:
    void SetUp() override { fake::resetAll(); }
    void TearDown() override { freeRecord(record_); }
    void set(const std::u16string &name, fake::Attribute value) { fake::editor().attributes[name] = std::move(value); }
    // Frees the previous record, so it can be called in a loop, and leaves the new one in record_
    // for checks on size and used. Each call also checks two rules of the record: its size is a
    // whole number of steps, and the bytes after the entries are zero.
    Entries read() {
        freeRecord(record_);
        record_ = GetTagRecord("song.wma");
        EXPECT_NE(record_, nullptr);
        EXPECT_EQ(record_->size % kTagRecordStep, 0u);
        EXPECT_TRUE(restIsZero(record_));
        return entriesOf(record_);
    }
    TagRecord *record_ = nullptr;
};

TEST_F(TagRecordTest, ANewRecordIsEmptyWithAZeroedBuffer) {
    record_ = CreateTagRecord();
    ASSERT_NE(record_, nullptr);
    EXPECT_EQ(record_->size, 8192u);
    EXPECT_EQ(record_->used, 0u);
    EXPECT_TRUE(restIsZero(record_));
}

// There is nothing to compare here: the test passes if both calls return without touching the null
// record.
TEST_F(TagRecordTest, AppendingToNoRecordDoesNothing) {
    AppendTag(nullptr, "Title", "x");
    AppendTagNumber(nullptr, "Number", 1);
}

TEST_F(TagRecordTest, TheBufferGrowsInSteps) {
    struct Case {
        size_t keyLength;
        size_t valueLength;
        uint32_t size;
    };
    // An entry needs key length plus value length plus two terminators. 5 + 8185 + 2 is exactly
    // 8192, and one byte more takes a second step. 7 + 20000 + 2 = 20009 needs three steps and 1 +
    // 24576 + 2 = 24579 needs four, so a single append must be able to grow by several steps.
    const Case cases[] = {
        {5, 8192 - 5 - 2, 8192},   // fills the buffer exactly: no zero byte after it
        {5, 8192 - 5 - 1, 16384},  // one byte more
        {7, 20000, 24576},
        {1, 3 * 8192, 32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.valueLength);
        freeRecord(record_);
        record_ = CreateTagRecord();
        std::string key(c.keyLength, 'k'), value(c.valueLength, 'v');
        AppendTag(record_, key.c_str(), value.c_str());
        EXPECT_EQ(record_->size, c.size);
        EXPECT_EQ(record_->used, c.keyLength + c.valueLength + 2);
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        EXPECT_EQ(entriesOf(record_), (Entries{{key, value}}));
        EXPECT_TRUE(restIsZero(record_));
    }
}

TEST_F(TagRecordTest, EntriesFollowEachOtherAcrossAGrowth) {
    record_ = CreateTagRecord();
    // "A" = "1" takes 4 bytes and "B" takes 1 + 8185 + 2 = 8188, which together fill 8192. The
    // last entry needs 3 more even with its empty value, so the buffer grows while it already
    // holds entries that must survive.
    std::string big(8185, 'b');  // the third entry no longer fits
    AppendTag(record_, "A", "1");
    AppendTag(record_, "B", big.c_str());
    AppendTag(record_, "C", "");
    EXPECT_EQ(record_->size, 16384u);
    EXPECT_EQ(entriesOf(record_), (Entries{{"A", "1"}, {"B", big}, {"C", ""}}));
}

TEST_F(TagRecordTest, NumbersAreWrittenAsUnsignedDecimal) {
    record_ = CreateTagRecord();
    // The same key is appended four times and gives four entries: appending does not replace. The
    // largest value would read as -1 if it were formatted as signed.
    for (uint32_t n : {0u, 5u, 1000000u, 4294967295u}) AppendTagNumber(record_, "N", n);
    EXPECT_EQ(entriesOf(record_), (Entries{{"N", "0"}, {"N", "5"}, {"N", "1000000"}, {"N", "4294967295"}}));
}

TEST_F(TagRecordTest, TrackNumberTextsAreReadLikeUnsignedDecimals) {
    // Leading white space and a single sign are accepted, then digits up to the first other
    // character. A minus wraps modulo 2^32, so "-1" gives 4294967295, while a number too large
    // stops at that same maximum. Without a digit directly after the sign the result is 0.
    const std::pair<const char *, uint32_t> cases[] = {
        {"7/12", 7},
        {"abc", 0},
        {"", 0},
        {"  42", 42},
        {"\t\n3rd", 3},
        {"+5", 5},
        {"-1", 4294967295u},
        {"-0", 0},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999", 4294967295u},
        {"- 4", 0},
        {"+-4", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(parseTrackNumber(c.first), c.second) << '"' << c.first << '"';
}

struct NumberCase {
    const char *what;
    std::vector<std::pair<std::u16string, fake::Attribute>> attributes;
    const char *number;  // null: no "Number" entry
};

std::vector<NumberCase> numberCases() {
    using fake::dwordValue;
    using fake::stringValue;
    // The stored type decides, not the length: u"3" with its terminator is four bytes, like a
    // DWORD, yet must give 3 and not 51. The QWORD 2^40 is clamped, where cutting it to 32 bits
    // would give 0. A WM/Track of unusable type or length yields to WM/TrackNumber, and a text of
    // 16 characters gives no entry instead of a shortened number.
    return {
        {"track 0 as stored", {{u"WM/Track", dwordValue(0)}}, "0"},
        {"track 5", {{u"WM/Track", dwordValue(5)}}, "5"},
        {"track wins over track number", {{u"WM/Track", dwordValue(2)}, {u"WM/TrackNumber", dwordValue(9)}}, "2"},
        {"track number as DWORD", {{u"WM/TrackNumber", dwordValue(12)}}, "12"},
        {"track number 7/12", {{u"WM/TrackNumber", stringValue(u"7/12")}}, "7"},
        {"track number abc", {{u"WM/TrackNumber", stringValue(u"abc")}}, "0"},
        {"15 characters fit", {{u"WM/TrackNumber", stringValue(u"000000000000012")}}, "12"},
        {"16 characters do not", {{u"WM/TrackNumber", stringValue(u"0000000000000012")}}, nullptr},
        {"one-character track text", {{u"WM/Track", stringValue(u"3")}}, "3"},
        {"two-character track text", {{u"WM/Track", stringValue(u"12")}}, "12"},
        {"track as WORD", {{u"WM/Track", fake::bytesValue(WMT_TYPE_WORD, {4, 0})}}, "4"},
        {"track as huge QWORD", {{u"WM/Track", fake::qwordValue(1ull << 40)}}, "4294967295"},
        {"binary track falls back",
         {{u"WM/Track", fake::bytesValue(WMT_TYPE_BINARY, {1, 0, 0, 0})}, {u"WM/TrackNumber", dwordValue(9)}},
         "9"},
        {"short DWORD falls back",
         {{u"WM/Track", fake::bytesValue(WMT_TYPE_DWORD, {1, 0})}, {u"WM/TrackNumber", stringValue(u"8")}},
         "8"},
        {"neither", {{u"Title", stringValue(u"t")}}, nullptr},
    };
}

TEST_F(TagRecordTest, NumberHonoursTheTypeTheAttributeIsStoredAs) {
    for (const NumberCase &c : numberCases()) {
        SCOPED_TRACE(c.what);
        // SetUp runs once per test, not per case. Without this reset a WM/Track left from an
        // earlier case would win over a later case's WM/TrackNumber.
        fake::resetAll();
        for (const auto &a : c.attributes) set(a.first, a.second);
        Entries found;
        // Other entries are skipped, since the last case also yields a Title.
        for (const auto &e : read()) {
            if (e.first == "Number") found.push_back(e);
        }
        if (c.number == nullptr) {
            EXPECT_TRUE(found.empty());
        } else {
            EXPECT_EQ(found, (Entries{{"Number", c.number}}));
        }
    }
}

TEST_F(TagRecordTest, AllTenKeysComeInTheirOrder) {
    set(u"EncodedBy", fake::stringValue(u"enc"));
    set(u"WM/PromotionURL", fake::stringValue(u"http://x"));
    set(u"Copyright", fake::stringValue(u"(c)"));
    set(u"Description", fake::stringValue(u"comment"));
    set(u"WM/Genre", fake::stringValue(u"Rock"));
    set(u"WM/Year", fake::stringValue(u"2006"));
    set(u"WM/AlbumTitle", fake::stringValue(u"Album"));
    set(u"Author", fake::stringValue(u"Artist"));
    set(u"WM/Track", fake::dwordValue(3));
    set(u"Title", fake::stringValue(u"Title"));
    set(u"WM/Composer", fake::stringValue(u"not a key"));
    // The attributes were set in exactly the reverse of this order, so the order cannot come from
    // the sequence of the calls. WM/Composer has no key in the record and must not appear.
    EXPECT_EQ(read(), (Entries{{"Title", "Title"},
                               {"Number", "3"},
                               {"Artist", "Artist"},
                               {"Album", "Album"},
                               {"Year", "2006"},
                               {"Category", "Rock"},
                               {"Comment", "comment"},
                               {"Copyright", "(c)"},
                               {"URL", "http://x"},
                               {"EncodedBy", "enc"}}));
}

TEST_F(TagRecordTest, OnlyTitleAndAuthorGiveExactlyTwoEntries) {
    set(u"Title", fake::stringValue(u"Song"));
    set(u"Author", fake::stringValue(u"Band"));
    EXPECT_EQ(read(), (Entries{{"Title", "Song"}, {"Artist", "Band"}}));
    // 5 + 4 + 6 + 4 characters plus four terminators make 23 bytes. Absent attributes take no
    // space, not even as empty entries.
    EXPECT_EQ(record_->used, std::strlen("Title") + 4 + std::strlen("Artist") + 4 + 4);
    EXPECT_EQ(record_->size, 8192u);
}

TEST_F(TagRecordTest, ALongDescriptionGrowsTheBufferTo24576) {
    std::u16string text(20000, u'd');
    set(u"Description", fake::stringValue(text));
    // The key "Comment" has 7 characters, so the entry takes 20009 bytes, which rounds up to three
    // steps of 8192.
    EXPECT_EQ(read(), (Entries{{"Comment", std::string(20000, 'd')}}));
    EXPECT_EQ(record_->size, 24576u);
}

TEST_F(TagRecordTest, ValuesAreConvertedAndBoundedByTheirStoredLength) {
    struct Case {
        const char *what;
        fake::Attribute value;
        const char *text;
    };
    // Text is stored as UTF-16 and comes out as UTF-8. It ends at the first terminator or at the
    // stored length, whichever comes first; of five bytes only two whole characters count and the
    // odd one is dropped. A lone terminator still gives an entry, with an empty value.
    const Case cases[] = {
        {"terminator only", fake::stringValue(u""), ""},
        {"non-ASCII", fake::stringValue(u"Se\u00F1or \u266B"), "Se\xC3\xB1or \xE2\x99\xAB"},
        {"no terminator", fake::bytesValue(WMT_TYPE_STRING, {'a', 0, 'b', 0}), "ab"},
        {"odd length", fake::bytesValue(WMT_TYPE_STRING, {'a', 0, 'b', 0, 'c'}), "ab"},
        {"stops at the first terminator", fake::bytesValue(WMT_TYPE_STRING, {'a', 0, 0, 0, 'b', 0, 0, 0}), "a"},
        {"a year stored as DWORD", fake::dwordValue(2006), "2006"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::resetAll();
        set(u"WM/Year", c.value);
        EXPECT_EQ(read(), (Entries{{"Year", c.text}}));
    }
}

TEST_F(TagRecordTest, ValuesWithoutTextFormAreLeftOut) {
    set(u"Title", fake::bytesValue(WMT_TYPE_BINARY, {1, 2, 3, 4}));
    set(u"Author", fake::bytesValue(WMT_TYPE_BOOL, {1, 0, 0, 0}));
    set(u"WM/Genre", fake::bytesValue(WMT_TYPE_STRING, {}));
    set(u"Copyright", fake::stringValue(u"kept"));
    // A string of zero bytes is left out, unlike one holding just a terminator. The BOOL is four
    // bytes long like a DWORD, but its type keeps it from being written as a number.
    EXPECT_EQ(read(), (Entries{{"Copyright", "kept"}}));
}

TEST_F(TagRecordTest, UnreadableFilesGiveAnEmptyRecord) {
    struct Case {
        const char *what;
        void (*inject)(fake::EditorScenario &);
    };
    const Case cases[] = {
        {"editor cannot be created", [](fake::EditorScenario &s) { s.createResult = E_OUTOFMEMORY; }},
        {"file does not open", [](fake::EditorScenario &s) { s.openResult = NS_E_FILE_OPEN_FAILED; }},
        {"no header info", [](fake::EditorScenario &s) { s.withHeaderInfo = false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::resetAll();
        set(u"Title", fake::stringValue(u"never read"));
        // Must follow resetAll, which would otherwise undo the injected failure. The Title set
        // before it shows that the empty record comes from the failure and not from a file without
        // attributes.
        c.inject(fake::editor());
        EXPECT_EQ(read(), Entries{});
        EXPECT_EQ(record_->used, 0u);
        EXPECT_EQ(record_->size, 8192u);
    }
    // The next record is stored directly and not through read(), so the one left by the loop has
    // to be freed here.
    freeRecord(record_);
    record_ = GetTagRecord(nullptr);
    ASSERT_NE(record_, nullptr);
    EXPECT_EQ(record_->used, 0u);
}

TEST_F(TagRecordTest, TheModuleTableHandsOutTheSameRecords) {
    set(u"Title", fake::stringValue(u"Via table"));
    // Held in a local and not in record_, because the test frees it itself; TearDown would
    // otherwise free it a second time.
    TagRecord *record = winampGetInModule2()->GetTagRecord("song.wma");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(entriesOf(record), (Entries{{"Title", "Via table"}}));
    std::free(record->buffer);  // a host on this platform frees with free()
    std::free(record);
}

}  // namespace
