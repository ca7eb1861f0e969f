// Disc identifiers from a table of contents: the AccurateRip disc ID and
// database file, the FreeDB ID and the MusicBrainz disc ID. The expected
// values are published ones for two real tables (see each table).
#include <gtest/gtest.h>

#include <discid/discid.h>

#include <memory>
#include <string>

#include "ripcore/accuraterip_id.h"
#include "ripcore/disc_ids.h"
#include "ripcore/disc_toc.h"

using namespace ripcore;

namespace {

struct WorkedDisc {
    const char *name;
    DiscToc toc;
    const char *accurateRipId;
    const char *databasePath;
    std::uint32_t freedb;
    const char *musicBrainzId;
};

// Table one: the MusicBrainz TOC "4+96+2D2B+6256+B327+D84A" (starts from the
// start of the disc, in hex), whose AccurateRip ID a published example gives
// as 004-0002189a-00087f33-1f02e004; its disc ID is the MusicBrainz
// algorithm's (SHA-1 of the TOC text, base64 with "._-").
// Table two: a ten-track disc MusicBrainz lists with disc ID
// 9AQWqQ0eCCwktwPPrIUIYkUw2Uo- and FreeDB ID 890e120a; starts 150, 12767,
// 40487, ... 247455 and 270335 sectors from the start of the disc. Its
// AccurateRip ID for these audio tracks is published as
// 010-00154c2f-00af4fd4-890e120a.
// Table three: the same audio as an enhanced CD, with data track 11 at LSN
// 281585 and the lead-out at 333651: published as
// 010-00164419-00b9f6e2-9e11600b (the FreeDB ID now counts the data track
// and the whole disc), while MusicBrainz keeps the same disc ID.
// Table four: a mixed-mode CD, data track 1 then 28 audio tracks, published
// as 028-00517a54-05a845d2-af0da31d (no MusicBrainz ID published with it).
const WorkedDisc kDiscs[] = {
    {"four tracks",
     {1, {0, 11413, 25024, 45713}, 55220, {}},
     "004-0002189a-00087f33-1f02e004",
     "a/9/8/dBAR-004-0002189a-00087f33-1f02e004.bin",
     0x1f02e004,
     "nljDXdC8B_pDwbdY1vZJvdrAZI4-"},
    {"ten tracks",
     {1, {0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305}, 270185, {}},
     "010-00154c2f-00af4fd4-890e120a",
     "f/2/c/dBAR-010-00154c2f-00af4fd4-890e120a.bin",
     0x890e120a,
     "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-"},
    {"enhanced CD",
     {1, {0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305, 281585}, 333651, {11}},
     "010-00164419-00b9f6e2-9e11600b",
     "9/1/4/dBAR-010-00164419-00b9f6e2-9e11600b.bin",
     0x9e11600b,
     "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-"},
    {"mixed-mode CD",
     {1,
      {0,      66578,  76352,  85813,  93610,  103898, 115916, 124593, 134056, 142766,
       151702, 160570, 169275, 178581, 188309, 196561, 206204, 214695, 223536, 225596,
       226234, 232518, 239297, 239781, 244839, 254114, 259916, 261072, 261524},
      261826,
      {1}},
     "028-00517a54-05a845d2-af0da31d",
     "4/5/a/dBAR-028-00517a54-05a845d2-af0da31d.bin",
     0xaf0da31d,
     nullptr},
};

// libdiscid's own FreeDB ID for a table, as an independent judge.
std::string libdiscidFreedb(const DiscToc &toc) {
    std::unique_ptr<DiscId, void (*)(DiscId *)> disc(discid_new(), discid_free);
    int offsets[100] = {};
    offsets[0] = toc.leadOut + 150;
    for (int i = 0; i < toc.trackCount(); ++i) offsets[i + 1] = toc.trackStarts[static_cast<std::size_t>(i)] + 150;
    if (!discid_put(disc.get(), 1, toc.trackCount(), offsets)) return "refused";
    return discid_get_freedb_id(disc.get());
}

}  // namespace

TEST(DiscIds, PublishedValuesOfTwoTables) {
    for (const WorkedDisc &disc : kDiscs) {
        SCOPED_TRACE(disc.name);
        std::string why;
        ASSERT_TRUE(isUsableToc(disc.toc, why)) << why;
        const AccurateRipDiscId id = accurateRipDiscId(disc.toc);
        EXPECT_EQ(accurateRipIdText(id), disc.accurateRipId);
        EXPECT_EQ(accurateRipDatabasePath(id), disc.databasePath);
        EXPECT_EQ(freedbDiscId(disc.toc), disc.freedb);
        EXPECT_EQ(hex8(freedbDiscId(disc.toc)), libdiscidFreedb(disc.toc));
        if (!disc.musicBrainzId) continue;
        MusicBrainzDisc musicBrainz;
        ASSERT_TRUE(musicBrainzDisc(disc.toc, musicBrainz, why)) << why;
        EXPECT_EQ(musicBrainz.discId, disc.musicBrainzId);
        EXPECT_NE(musicBrainz.lookupUrl.find("musicbrainz.org/"), std::string::npos) << musicBrainz.lookupUrl;
        EXPECT_NE(musicBrainz.lookupUrl.find(std::string("id=") + disc.musicBrainzId), std::string::npos)
            << musicBrainz.lookupUrl;
    }
}

// A first track after a gap: every start counts as it is in both sums
// (worked by hand: id1 = 33 + 1000 + 2000, id2 = 33 x 1 + 1000 x 2 + 2000 x 3;
// FreeDB: seconds 2 and 15, digit sums 2 + 6, playing time 28 - 2 = 26).
TEST(DiscIds, FirstTrackAfterAGap) {
    const DiscToc toc{1, {33, 1000}, 2000, {}};
    const AccurateRipDiscId id = accurateRipDiscId(toc);
    EXPECT_EQ(id.id1, 3033u);
    EXPECT_EQ(id.id2, 8033u);
    EXPECT_EQ(id.freedb, 0x08001a02u);
    EXPECT_EQ(hex8(id.freedb), libdiscidFreedb(toc));
    EXPECT_EQ(accurateRipDatabasePath(id), "9/d/b/dBAR-002-00000bd9-00001f61-08001a02.bin");
}

TEST(DiscIds, UnusableTablesAreRefusedWithAReason) {
    struct Case {
        const char *name;
        DiscToc toc;
    };
    const Case cases[] = {
        {"no track", {1, {}, 100, {}}},
        {"100 tracks", {1, std::vector<int>(100, 0), 100, {}}},
        {"negative start", {1, {-1, 50}, 100, {}}},
        {"starts not rising", {1, {0, 50, 50}, 100, {}}},
        {"lead-out before the last start", {1, {0, 50}, 50, {}}},
        {"numbers past 99", {98, {0, 50, 60}, 100, {}}},
        {"track number 0", {0, {0}, 100, {}}},
        {"data tracks only", {1, {0, 50}, 100, {1, 2}}},
        {"a data track not on the disc", {1, {0, 50}, 100, {3}}},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(isUsableToc(c.toc, why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        MusicBrainzDisc musicBrainz;
        std::string error;
        EXPECT_FALSE(musicBrainzDisc(c.toc, musicBrainz, error)) << c.name;
    }
}
