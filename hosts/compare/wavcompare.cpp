// wavcompare REFERENCE TEST: prints how TEST matches REFERENCE — lengths, the
// lag between them, frames that differ and the SNR once aligned. Both are
// read as 16-bit stereo (mono is doubled); rates must match.
#include "hostcommon/command_line.h"
#include "hostcommon/pcm_compare.h"

#include <getopt.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr char kProgram[] = "wavcompare";

const char kHelp[] =
    "Usage: wavcompare REFERENCE TEST\n"
    "Prints the lengths, the lag of TEST against REFERENCE, the frames that\n"
    "differ and the SNR once aligned. Both are read as 16-bit stereo (mono is\n"
    "doubled); their rates must match.\n"
    "\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit status: 0 compared, 1 a file could not be read or compared, 2 usage.\n";

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    hostcommon::kVersionLongOption,
    {nullptr, 0, nullptr, 0},
};

// -1 when the two files are given, else the exit status.
int parseOptions(int argc, char **argv) {
    // Keeps getopt_long from printing its own messages; optionError words them instead. The
    // leading colon in the option string makes a missing argument return ':' rather than '?'.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'h':
            std::fputs(kHelp, stdout);
            return 0;
        case hostcommon::kVersionOption:
            hostcommon::printVersion(kProgram);
            return 0;
        default:
            return hostcommon::usageError(kProgram, hostcommon::optionError(c, argv, kLongOptions));
        }
    }
    // After the loop optind is the index of the first argument that is no option; main takes both
    // paths from there.
    if (argc - optind != 2) return hostcommon::usageError(kProgram, "give two files, REFERENCE and TEST");
    return -1;
}

// Reads a whole file into interleaved stereo. On failure it prints the reason and returns false,
// leaving pcm and rate untouched.
bool readStereo(const char *path, hostcommon::StereoPcm &pcm, int &rate) {
    // libsndfile wants this structure zeroed before a file is opened for reading.
    SF_INFO info{};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        // There is no handle after a failed open, so the null argument asks for the library's last
        // open error.
        std::fprintf(stderr, "wavcompare: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    bool ok = info.channels == 1 || info.channels == 2;
    if (!ok)
        std::fprintf(stderr, "wavcompare: %s: %d channels; only mono and stereo are compared\n", path, info.channels);
    std::vector<short> raw(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    // Cuts the buffer to the frames really read, which may be fewer than the header declares;
    // otherwise trailing zeros would count as audio.
    if (ok) raw.resize(static_cast<size_t>(sf_readf_short(file, raw.data(), info.frames)) * info.channels);
    sf_close(file);
    if (!ok) return false;
    pcm.clear();
    for (size_t i = 0; i < raw.size(); i += info.channels) {
        pcm.push_back(raw[i]);
        // With one channel the index is i again, so the sample is doubled; with two it is i + 1,
        // the right channel.
        pcm.push_back(raw[i + info.channels - 1]);
    }
    rate = info.samplerate;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // Help and version return 0 and a usage error returns its own status; only -1 goes on to
    // compare.
    if (const int status = parseOptions(argc, argv); status >= 0) return status;
    const char *referencePath = argv[optind], *testPath = argv[optind + 1];
    hostcommon::StereoPcm reference, test;
    int referenceRate = 0, testRate = 0;
    // The test file is not opened if the reference already failed.
    if (!readStereo(referencePath, reference, referenceRate) || !readStereo(testPath, test, testRate)) return 1;
    if (referenceRate != testRate) {
        std::fprintf(stderr, "wavcompare: rates differ (%d Hz and %d Hz)\n", referenceRate, testRate);
        return 1;
    }
    // The lag is found first, since the SNR and the count of differing frames are both taken at
    // that alignment.
    long lag = hostcommon::findLag(reference, test);
    double snr = hostcommon::snrDb(reference, test, lag);
    char snrText[32];
    // An infinite SNR means there is no error to measure, so a word replaces the number; printf
    // ignores the unused argument.
    std::snprintf(snrText, sizeof snrText, std::isinf(snr) ? "identical" : "%.1f dB", snr);
    std::printf("frames %zu / %zu, lag %ld, differing frames %zu, SNR %s\n", reference.size() / 2, test.size() / 2, lag,
                hostcommon::differingFrames(reference, test, lag), snrText);
    // Zero says that the comparison was made, not that the files match.
    return 0;
}
