// wavcompare REFERENCE TEST: prints how TEST matches REFERENCE — lengths, the
// lag between them, frames that differ and the SNR once aligned. Both are
// read as 16-bit stereo (mono is doubled); rates must match.
#include "hostcommon/pcm_compare.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

bool readStereo(const char *path, hostcommon::StereoPcm &pcm, int &rate) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "wavcompare: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    bool ok = info.channels == 1 || info.channels == 2;
    if (!ok) std::fprintf(stderr, "wavcompare: %s: %d channels; only mono and stereo are compared\n", path, info.channels);
    std::vector<short> raw(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    if (ok) raw.resize(static_cast<size_t>(sf_readf_short(file, raw.data(), info.frames)) * info.channels);
    sf_close(file);
    if (!ok) return false;
    pcm.clear();
    for (size_t i = 0; i < raw.size(); i += info.channels) {
        pcm.push_back(raw[i]);
        pcm.push_back(raw[i + info.channels - 1]);
    }
    rate = info.samplerate;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "usage: wavcompare REFERENCE TEST\n"
                     "Prints the lengths, the lag of TEST against REFERENCE, the frames that\n"
                     "differ and the SNR once aligned. Exit status 0 when compared, 1 on error.\n");
        return argc == 2 ? 0 : 1;
    }
    hostcommon::StereoPcm reference, test;
    int referenceRate = 0, testRate = 0;
    if (!readStereo(argv[1], reference, referenceRate) || !readStereo(argv[2], test, testRate)) return 1;
    if (referenceRate != testRate) {
        std::fprintf(stderr, "wavcompare: rates differ (%d Hz and %d Hz)\n", referenceRate, testRate);
        return 1;
    }
    long lag = hostcommon::findLag(reference, test);
    double snr = hostcommon::snrDb(reference, test, lag);
    char snrText[32];
    std::snprintf(snrText, sizeof snrText, std::isinf(snr) ? "identical" : "%.1f dB", snr);
    std::printf("frames %zu / %zu, lag %ld, differing frames %zu, SNR %s\n", reference.size() / 2, test.size() / 2,
                lag, hostcommon::differingFrames(reference, test, lag), snrText);
    return 0;
}
