// Prints what libcue reads from a cue sheet, one value a line, for the cue
// writer's tests. A program of its own: libcue and libcdio both export a C
// function named cdtext_get, so they cannot share one executable.
#include <cstdio>
#include <fstream>
#include <libcue.h>
#include <sstream>

namespace {

const char *orEmpty(const char *text) { return text ? text : ""; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Cd *cd = cue_parse_string(text.str().c_str());
    if (!cd) {
        std::printf("unreadable\n");
        return 1;
    }
    Cdtext *discText = cd_get_cdtext(cd);
    std::printf("title=%s\nperformer=%s\ngenre=%s\ndate=%s\n", orEmpty(cdtext_get(PTI_TITLE, discText)),
                orEmpty(cdtext_get(PTI_PERFORMER, discText)), orEmpty(cdtext_get(PTI_GENRE, discText)),
                orEmpty(rem_get(REM_DATE, cd_get_rem(cd))));
    for (int i = 1; i <= cd_get_ntrack(cd); ++i) {
        Track *track = cd_get_track(cd, i);
        Cdtext *trackText = track_get_cdtext(track);
        std::printf("track %d: file=%s title=%s performer=%s isrc=%s index0=%ld index1=%ld pregap=%ld pre=%d\n", i,
                    orEmpty(track_get_filename(track)), orEmpty(cdtext_get(PTI_TITLE, trackText)),
                    orEmpty(cdtext_get(PTI_PERFORMER, trackText)), orEmpty(track_get_isrc(track)),
                    track_get_index(track, 0), track_get_index(track, 1), track_get_zero_pre(track),
                    track_is_set_flag(track, FLAG_PRE_EMPHASIS));
    }
    cd_delete(cd);
    return 0;
}
