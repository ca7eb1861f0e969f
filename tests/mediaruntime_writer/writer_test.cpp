// The writer side of the media runtime, driven through its interfaces and
// checked by reading the files back with FFmpeg and TagLib.
#include "read_back.h"
#include "testsupport/codec_search.h"
#include "testsupport/files.h"

#include "mediaruntime/com_ptr.h"
#include "mediaruntime/wmsdk.h"
#include "parallel_encoder.h"
#include "textkit/utf.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const double kPi = 3.14159265358979323846;
// Frames per second of the generated input. Several tests also use it as a frame count, so
// inputPcm(kInputRate) is exactly one second and kInputRate / 4 a quarter of one.
const int kInputRate = 44100;

std::u16string utf16(const std::string &text) { return textkit::utf8ToUtf16(text); }
// The pointer borrows the string's own storage and relies on WCHAR being 16 bits wide, so the
// string must outlive the use. That is why callers keep the utf16() result in a named variable
// before passing wide(name) on.
const WCHAR *wide(const std::u16string &text) { return reinterpret_cast<const WCHAR *>(text.c_str()); }

// Removed with what the tests wrote there when the program ends.
fs::path scratchDir() {
    // A function-local static, so the directory is made at the first call and shared by the tests
    // of this process. A test that reuses a file name writes over the earlier file.
    static const testsupport::TempDir dir("mediaruntime_writer_test");
    return dir.path();
}

// A signal that has one clear alignment: a rising chirp under a slow
// tremolo, the right channel a little different from the left. Defined for
// any time, so the reference at a stream's own rate needs no resampler.
double signalAt(double t, int channel) {
    // The phase 150t + 40t² gives a frequency of 150 + 80t Hz: 150 Hz at the start and 2550 Hz
    // after 30 s, still below half of the lowest stream rate tested with it (8000 Hz). As the
    // pitch never repeats, a shifted copy does not match well at a wrong lag.
    const double chirp = std::sin(2 * kPi * (150 * t + 40 * t * t));
    const double tone = std::sin(2 * kPi * (channel == 0 ? 440 : 660) * t);
    // The tremolo factor runs between 0.2 and 1.0, so the chirp never falls silent. The peak is at
    // most 0.25 + 0.1 = 0.35 of full scale, which leaves the codec headroom and keeps clipping out
    // of the measurements.
    return 0.25 * chirp * (0.6 + 0.4 * std::sin(2 * kPi * 0.7 * t)) + 0.1 * tone;
}

// Interleaved left, right, left, right: the vector holds two values per frame, so its size is
// twice the frame count and its byte size four times it.
std::vector<int16_t> inputPcm(long frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            pcm[static_cast<size_t>(i * 2 + c)] =
                static_cast<int16_t>(std::lround(32767 * signalAt(i / double(kInputRate), c)));
    return pcm;
}

// What the stream's channels hold: mono is the mix of both.
double referenceAt(double t, int channels, int channel) {
    return channels == 2 ? signalAt(t, channel) : 0.5 * (signalAt(t, 0) + signalAt(t, 1));
}

// Helpers that return a value check with EXPECT, because a failing gtest ASSERT returns from its
// function without a value. The returned interface holds its own COM reference and so outlives the
// manager released here.
ComPtr<IWMCodecInfo> codecInfo() {
    ComPtr<IWMProfileManager> manager;
    EXPECT_EQ(S_OK, WMCreateProfileManager(manager.put()));
    ComPtr<IWMCodecInfo> info;
    EXPECT_EQ(S_OK, manager->QueryInterface(IID_IWMCodecInfo, info.putVoid()));
    return info;
}

using testsupport::mediaTypeBytes;

// The reference points into the vector, which must stay alive and unresized while it is used.
// Copying the vector copies the pbFormat pointer as it stands, so the format of a copy has to be
// reached through formatBlock().
const WM_MEDIA_TYPE &asType(const std::vector<BYTE> &bytes) {
    return *reinterpret_cast<const WM_MEDIA_TYPE *>(bytes.data());
}
// The format block sits right behind the structure; a copied buffer's own
// pbFormat still points into the original.
BYTE *formatBlock(std::vector<BYTE> &bytes) { return bytes.data() + sizeof(WM_MEDIA_TYPE); }
// Copies just the fixed WAVEFORMATEX part, without the codec's extra data behind it. The bytes
// must hold a complete media type, so an empty findFormat() result may not come here. Taking the
// vector by value lets formatBlock(), which needs a non-const one, work on const arguments too.
WAVEFORMATEX waveOf(std::vector<BYTE> bytes) {
    WAVEFORMATEX format;
    std::memcpy(&format, formatBlock(bytes), sizeof format);
    return format;
}

// The catalogue's format for a request, as a caller searching it would
// find it: WMA v2, bitrate within 249 bit/s.
std::vector<BYTE> findFormat(DWORD bitrate, DWORD rate, WORD channels, WORD formatTag = 0x161) {
    // An empty vector means that no format matched, which is what OffersTheFormatsUsersAskFor
    // tests for.
    return testsupport::findCodecFormat({bitrate, rate, channels, formatTag, 249});
}

// Builds a profile with one audio stream, number 1. The number and media type have to be set
// before AddStream, which refuses a stream without a type. The names given here are read back by
// length in IsBuiltThroughItsInterfaces, so changing them changes the lengths expected there.
ComPtr<IWMProfile> profileFor(std::vector<BYTE> type) {
    ComPtr<IWMProfileManager> manager;
    WMCreateProfileManager(manager.put());
    ComPtr<IWMProfile> profile;
    EXPECT_EQ(S_OK, manager->CreateEmptyProfile(WMT_VER_7_0, profile.put()));
    ComPtr<IWMStreamConfig> stream;
    EXPECT_EQ(S_OK, profile->CreateNewStream(WMMEDIATYPE_Audio, stream.put()));
    EXPECT_EQ(S_OK, stream->SetStreamNumber(1));
    EXPECT_EQ(S_OK, stream->SetStreamName(WTEXT("Audio Stream")));
    EXPECT_EQ(S_OK, stream->SetConnectionName(WTEXT("Audio")));
    // nAvgBytesPerSec counts bytes and the stream's bitrate bits. The catalogue test holds its own
    // formats to the same equality.
    EXPECT_EQ(S_OK, stream->SetBitrate(waveOf(type).nAvgBytesPerSec * 8));
    ComPtr<IWMMediaProps> props;
    EXPECT_EQ(S_OK, stream->QueryInterface(IID_IWMMediaProps, props.putVoid()));
    WM_MEDIA_TYPE copy = asType(type);
    // The pointer copied with the structure belongs to whichever buffer the bytes were first read
    // into, so it is aimed at this function's own block. That block is gone once the function
    // returns, so the stream has to keep its own copy of the format; the profile test reads it
    // back afterwards to check.
    copy.pbFormat = formatBlock(type);
    EXPECT_EQ(S_OK, props->SetMediaType(&copy));
    EXPECT_EQ(S_OK, profile->AddStream(stream.get()));
    return profile;
}

// Fills the caller's format and returns a media type whose pbFormat points at it, so the format
// must live as long as the type is used. The sizes are derived to agree with each other: 2
// channels of 16 bits give a block of 4 bytes and, at 44100 Hz, 176400 bytes a second. Test cases
// with an odd format are thus wrong in the named property alone.
WM_MEDIA_TYPE pcmType(WAVEFORMATEX &format, WORD tag, WORD channels, DWORD rate, WORD bits) {
    format = WAVEFORMATEX{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_PCM;
    // Wave subtypes share one GUID pattern whose first field is the format tag. For plain PCM this
    // changes nothing, and for tag 3 it yields the IEEE float subtype.
    type.subtype.Data1 = tag;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = format.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = sizeof format;
    type.pbFormat = reinterpret_cast<BYTE *>(&format);
    return type;
}

// A writer set up for 44.1 kHz 16-bit stereo input, as the encoder program
// sets it.
ComPtr<IWMWriter> writerFor(IWMProfile *profile, const std::string &path, WORD inputTag = WAVE_FORMAT_PCM,
                            DWORD inputRate = kInputRate, WORD inputBits = 16, WORD inputChannels = 2) {
    // The order matters: the inputs exist only once a profile is set, and the writer needs both
    // profile and file name before BeginWriting. BeginWriting itself is left to the caller, so
    // that a test can set attributes first or expect the start to fail.
    ComPtr<IWMWriter> writer;
    EXPECT_EQ(S_OK, WMCreateWriter(nullptr, writer.put()));
    EXPECT_EQ(S_OK, writer->SetProfile(profile));
    const std::u16string name = utf16(path);
    EXPECT_EQ(S_OK, writer->SetOutputFilename(wide(name)));
    DWORD inputs = 0;
    EXPECT_EQ(S_OK, writer->GetInputCount(&inputs));
    EXPECT_EQ(1u, inputs);
    ComPtr<IWMInputMediaProps> input;
    EXPECT_EQ(S_OK, writer->GetInputProps(0, input.put()));
    WAVEFORMATEX format;
    WM_MEDIA_TYPE type = pcmType(format, inputTag, inputChannels, inputRate, inputBits);
    // This fills only the properties object. The writer judges the format when the object is
    // handed back through SetInputProps, as TakesOnlyInputItCanConvert shows.
    EXPECT_EQ(S_OK, input->SetMediaType(&type));
    EXPECT_EQ(S_OK, writer->SetInputProps(0, input.get()));
    ComPtr<IWMWriterAdvanced> advanced;
    EXPECT_EQ(S_OK, writer->QueryInterface(IID_IWMWriterAdvanced, advanced.putVoid()));
    EXPECT_EQ(S_OK, advanced->SetLiveSource(FALSE));
    return writer;
}

// Sends the bytes as one sample and returns the first failure of AllocateSample or else the result
// of WriteSample. The callers here leave the time at 0 for each sample, so the tests expect the
// writer to place audio by the amount of data received, not by its time stamps.
HRESULT writeBytes(IWMWriter *writer, const BYTE *bytes, DWORD count, QWORD time = 0) {
    ComPtr<INSSBuffer> sample;
    HRESULT result = writer->AllocateSample(count, sample.put());
    if (result != S_OK) return result;
    BYTE *buffer = nullptr;
    sample->GetBuffer(&buffer);
    // A zero-length sample may come with a null pointer, as in NoInputMakesAFileWithoutAudio, and
    // memcpy must not be given null even for zero bytes.
    if (count > 0) std::memcpy(buffer, bytes, count);
    sample->SetLength(count);
    return writer->WriteSample(0, time, 0, sample.get());
}

// Streams the PCM in pieces of the given sizes, round and round.
void writePcm(IWMWriter *writer, const std::vector<int16_t> &pcm, const std::vector<DWORD> &pieces) {
    // Piece sizes are in bytes and need not respect sample or frame borders; the last piece is cut
    // to what is left. A size of 0 sends an empty sample and makes no progress, so the list needs
    // at least one other size or the loop would not end.
    const BYTE *bytes = reinterpret_cast<const BYTE *>(pcm.data());
    const size_t total = pcm.size() * 2;
    size_t at = 0;
    for (size_t i = 0; at < total; ++i) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(pieces[i % pieces.size()], total - at));
        // A failure leaves only this helper; the calling test goes on to its next line.
        ASSERT_EQ(S_OK, writeBytes(writer, bytes + at, piece));
        at += piece;
    }
}

void setString(IWMHeaderInfo *header, const char *name, const std::u16string &value) {
    const std::u16string key = utf16(name);
    // The length is in bytes and includes the two-byte terminator, so "Jazz" is sent as (4 + 1) *
    // 2 = 10. It travels as a WORD, which limits a text to 65535 bytes.
    EXPECT_EQ(S_OK, header->SetAttribute(0, wide(key), WMT_TYPE_STRING, reinterpret_cast<const BYTE *>(value.c_str()),
                                         static_cast<WORD>((value.size() + 1) * 2)))
        << name;
}

// The size of T becomes the attribute's length, so callers name T explicitly: a bare 5 would be an
// int, and a bare 513 would go out as 4 bytes where a WORD needs 2. The result is returned
// unchecked for the caller to judge.
template <typename T>
HRESULT setNumber(IWMHeaderInfo *header, const char *name, WMT_ATTR_DATATYPE type, T value) {
    const std::u16string key = utf16(name);
    return header->SetAttribute(0, wide(key), type, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

// Best integer lag of decoded against reference (decoded[n + lag] matches
// reference[n]) over the first second, and the correlation there.
int bestLag(const std::vector<float> &decoded, const std::vector<double> &reference, int span, double *correlation) {
    // Stopping span samples before the end keeps n + lag inside the data for the largest lag, and
    // starting at span does so for the smallest. This needs decoded to be at least as long as
    // reference. At most 20000 samples are looked at, about 0.45 s at 44.1 kHz or 2.5 s at 8 kHz.
    const long window = std::min<long>(static_cast<long>(reference.size()) - span, 20000);
    int best = 0;
    // Below the lowest possible correlation of -1, so the first lag tried is accepted whatever its
    // score. Later lags have to be strictly better, so the smallest lag wins a tie.
    double bestScore = -2;
    for (int lag = -span; lag <= span; ++lag) {
        double dot = 0, a = 0, b = 0;
        for (long n = span; n < window; ++n) {
            const double x = reference[static_cast<size_t>(n)], y = decoded[static_cast<size_t>(n + lag)];
            dot += x * y;
            a += x * x;
            b += y * y;
        }
        // Normalised by both energies, so the level of the decoded audio does not influence the
        // choice of lag. The tiny constant turns silence into a score of 0 instead of a division
        // by zero.
        const double score = dot / std::sqrt(a * b + 1e-30);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    *correlation = bestScore;
    return best;
}

// Signal to noise ratio over [from, to) after the best gain.
double snrDb(const std::vector<float> &decoded, const std::vector<double> &reference, size_t from, size_t to) {
    // Works in two passes: the first finds the gain that brings the reference closest to the
    // decoded audio in the least-squares sense, the second sums what that scaled reference leaves
    // unexplained.
    double dot = 0, energy = 0;
    for (size_t n = from; n < to; ++n) {
        dot += reference[n] * decoded[n];
        energy += reference[n] * reference[n];
    }
    // A wrong overall level is therefore not noticed here: audio at exactly half level gets a gain
    // of 0.5 and no noise. ChannelMixesKeepTheLevel measures levels without such a fit. The gain
    // also absorbs the small difference between the 32767 used for the input and full scale.
    const double gain = dot / (energy + 1e-30);
    double noise = 0;
    for (size_t n = from; n < to; ++n) {
        const double error = decoded[n] - gain * reference[n];
        noise += error * error;
    }
    // The ratio of the fitted signal's energy to the noise. Noise with a hundredth of the signal's
    // energy gives 20 dB; the constant keeps a perfect match finite.
    return 10 * std::log10(gain * gain * energy / (noise + 1e-30));
}

// The decoded audio, trimmed to the play duration (100 ns), is the test
// signal at lag 0 with neither end lost.
void expectTheSignal(DecodedAudio &audio, uint64_t playDuration, double minSnrDb) {
    // Units of 100 ns to seconds to samples at the stream's own rate: 10 s are 100000000 units, or
    // 220500 samples at 22050 Hz.
    const size_t expected = static_cast<size_t>(std::llround(playDuration * 1e-7 * audio.sampleRate));
    for (int ch = 0; ch < audio.channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        std::vector<float> &decoded = audio.samples[static_cast<size_t>(ch)];
        ASSERT_GE(decoded.size(), expected);
        // The codec works in whole frames, so the decoder may deliver more than the play duration.
        // The check before this catches a lost end; the surplus is dropped here, in the caller's
        // audio itself.
        decoded.resize(expected);
        std::vector<double> reference(expected);
        for (size_t n = 0; n < expected; ++n)
            reference[n] = referenceAt(n / double(audio.sampleRate), audio.channels, ch);
        double correlation = 0;
        // Lag 0 means that the codec's start-up delay has been accounted for in the file. A shift
        // of up to 1024 samples either way is found and reported as its size.
        EXPECT_EQ(0, bestLag(decoded, reference, 1024, &correlation));
        EXPECT_GT(correlation, 0.9);
        EXPECT_GT(snrDb(decoded, reference, 0, expected), minSnrDb);
        // The first and last 20 ms carry the signal too.
        const size_t edge = static_cast<size_t>(audio.sampleRate / 50);
        // The ends get 6 dB of tolerance, being short: 882 samples at 44.1 kHz, 160 at 8 kHz. A
        // missing piece still fails clearly: if half of the edge's energy were replaced by
        // silence, the best gain would be 0.5 and the ratio 0 dB.
        EXPECT_GT(snrDb(decoded, reference, 0, edge), minSnrDb - 6) << "start";
        EXPECT_GT(snrDb(decoded, reference, expected - edge, expected), minSnrDb - 6) << "end";
        // Down to the very first and last samples (a resampler holds the
        // last back until it is drained).
        EXPECT_GT(snrDb(decoded, reference, 0, 64), 10) << "first samples";
        EXPECT_GT(snrDb(decoded, reference, expected - 64, expected), 10) << "last samples";
    }
}

}  // namespace

// --- The codec catalogue -------------------------------------------------

TEST(CodecCatalogue, EveryFormatDescribesItselfConsistently) {
    ComPtr<IWMCodecInfo> info = codecInfo();
    DWORD codecs = 0;
    ASSERT_EQ(S_OK, info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs));
    ASSERT_GE(codecs, 1u);
    // Counted over all codecs and checked after the loops, because a catalogue without formats
    // would otherwise pass without a single check having run.
    size_t total = 0;
    for (DWORD c = 0; c < codecs; ++c) {
        DWORD formats = 0;
        ASSERT_EQ(S_OK, info->GetCodecFormatCount(WMMEDIATYPE_Audio, c, &formats));
        for (DWORD f = 0; f < formats; ++f, ++total) {
            SCOPED_TRACE("codec " + std::to_string(c) + " format " + std::to_string(f));
            ComPtr<IWMStreamConfig> config;
            ASSERT_EQ(S_OK, info->GetCodecFormat(WMMEDIATYPE_Audio, c, f, config.put()));
            std::vector<BYTE> bytes = mediaTypeBytes(config.get());
            const WM_MEDIA_TYPE &type = asType(bytes);
            // The size must be exactly the structure plus its format block, with no padding and
            // nothing behind it. formatBlock() and the other helpers depend on that layout.
            ASSERT_EQ(bytes.size(), sizeof(WM_MEDIA_TYPE) + type.cbFormat);
            EXPECT_TRUE(type.majortype == WMMEDIATYPE_Audio);
            EXPECT_TRUE(type.formattype == WMFORMAT_WaveFormatEx);
            ASSERT_EQ(type.pbFormat, bytes.data() + sizeof(WM_MEDIA_TYPE));
            const WAVEFORMATEX w = waveOf(bytes);
            // 18 bytes is the size of a WAVEFORMATEX, and cbSize counts the codec's extra data
            // that follows it.
            EXPECT_EQ(type.cbFormat, 18u + w.cbSize);
            EXPECT_TRUE(w.wFormatTag == 0x161 || w.wFormatTag == 0x160);
            GUID subtype = WMMEDIASUBTYPE_PCM;
            // Starting from the PCM subtype and replacing its first field gives the GUID expected
            // for the tag, the same rule pcmType() uses.
            subtype.Data1 = w.wFormatTag;
            EXPECT_TRUE(type.subtype == subtype);
            EXPECT_TRUE(w.nChannels == 1 || w.nChannels == 2);
            EXPECT_GE(w.nSamplesPerSec, 8000u);
            EXPECT_LE(w.nSamplesPerSec, 48000u);
            EXPECT_GT(w.nBlockAlign, 0);
            EXPECT_EQ(type.lSampleSize, w.nBlockAlign);
            EXPECT_TRUE(type.bFixedSizeSamples);
            EXPECT_FALSE(type.bTemporalCompression);
            EXPECT_EQ(w.wBitsPerSample, 16);
            EXPECT_GT(w.cbSize, 0) << "the decoder needs the codec's extra data";
            DWORD bitrate = 0;
            ASSERT_EQ(S_OK, config->GetBitrate(&bitrate));
            EXPECT_EQ(bitrate, w.nAvgBytesPerSec * 8);
            // No more than the 16-bit PCM it encodes.
            EXPECT_LE(bitrate, w.nSamplesPerSec * w.nChannels * 16u);
        }
    }
    EXPECT_GT(total, 100u);
}

TEST(CodecCatalogue, MediaTypeFollowsTheSizeThenDataRule) {
    ComPtr<IWMCodecInfo> info = codecInfo();
    ComPtr<IWMStreamConfig> config;
    ASSERT_EQ(S_OK, info->GetCodecFormat(WMMEDIATYPE_Audio, 0, 0, config.put()));
    ComPtr<IWMMediaProps> props;
    ASSERT_EQ(S_OK, config->QueryInterface(IID_IWMMediaProps, props.putVoid()));
    DWORD size = 0;
    ASSERT_EQ(S_OK, props->GetMediaType(nullptr, &size));
    // The 16 spare bytes are filled with a marker, so a write beyond the reported size shows in
    // the byte right behind it.
    std::vector<BYTE> buffer(size + 16, 0xEE);
    // One byte too few has to be refused, and the variable then holds the size needed, so a caller
    // can allocate and try again. With room to spare, as in the next call, it comes back as the
    // size actually used.
    DWORD small = size - 1;
    EXPECT_EQ(NS_E_SDK_BUFFERTOOSMALL, props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(buffer.data()), &small));
    EXPECT_EQ(size, small);
    EXPECT_EQ(E_POINTER, props->GetMediaType(nullptr, nullptr));
    DWORD roomy = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(S_OK, props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(buffer.data()), &roomy));
    EXPECT_EQ(size, roomy);
    EXPECT_EQ(0xEE, buffer[size]) << "wrote past the media type";
}

TEST(CodecCatalogue, OffersTheFormatsUsersAskFor) {
    struct Request {
        DWORD bitrate, rate;
        WORD channels;
    } requests[] = {{128000, 44100, 2}, {64000, 44100, 2}, {192000, 44100, 2}, {320000, 44100, 2},
                    {128000, 48000, 2}, {32000, 22050, 1}, {64000, 22050, 1},  {96000, 32000, 2},
                    {32000, 8000, 1},   {48000, 16000, 1}, {32000, 44100, 2}};
    for (const Request &r : requests) {
        EXPECT_FALSE(findFormat(r.bitrate, r.rate, r.channels).empty())
            << r.bitrate << " bit/s " << r.rate << " Hz " << r.channels << " ch";
    }
}

TEST(CodecCatalogue, RefusesBadIndicesAndPointers) {
    ComPtr<IWMCodecInfo> info = codecInfo();
    // Starts at a value other than 0, so the check below proves that the call wrote its result.
    DWORD count = 7;
    EXPECT_EQ(S_OK, info->GetCodecInfoCount(WMMEDIATYPE_Video, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(E_POINTER, info->GetCodecInfoCount(WMMEDIATYPE_Audio, nullptr));
    EXPECT_EQ(E_INVALIDARG, info->GetCodecFormatCount(WMMEDIATYPE_Audio, 99, &count));
    EXPECT_EQ(E_POINTER, info->GetCodecFormatCount(WMMEDIATYPE_Audio, 0, nullptr));
    // A raw pointer holding a made-up value, to show that a failed call sets the output to null
    // instead of leaving it alone. A ComPtr would not do, as it would try to release that value.
    IWMStreamConfig *config = reinterpret_cast<IWMStreamConfig *>(1);
    EXPECT_EQ(E_INVALIDARG, info->GetCodecFormat(WMMEDIATYPE_Audio, 0, 100000, &config));
    EXPECT_EQ(nullptr, config);
    EXPECT_EQ(E_INVALIDARG, info->GetCodecFormat(WMMEDIATYPE_Video, 0, 0, &config));
    EXPECT_EQ(E_POINTER, info->GetCodecFormat(WMMEDIATYPE_Audio, 0, 0, nullptr));
    EXPECT_EQ(E_POINTER, WMCreateProfileManager(nullptr));
}

// The catalogue is worked out from one encoder per rate and channel
// count; each format must be exactly what the encoder makes for it.
TEST(CodecCatalogue, EveryFormatIsWhatTheEncoderMakes) {
    for (const mediaruntime::Codec &codec : mediaruntime::codecCatalogue()) {
        for (const mediaruntime::CodecFormat &format : codec.formats) {
            SCOPED_TRACE(codec.encoderName + " " + std::to_string(format.sampleRate) + " Hz " +
                         std::to_string(format.channels) + " ch " + std::to_string(format.bitrate) + " bit/s");
            mediaruntime::FrameEncoder encoder;
            // open() compares the catalogue entry with what the encoder reports, so an entry whose
            // frame length or block size was worked out wrongly fails here already.
            ASSERT_EQ(S_OK, encoder.open(format)) << "frame length or block differs";
            std::vector<float> silence(static_cast<size_t>(format.frameSamples));
            // Two planes are offered whatever the channel count. They may share one buffer because
            // the input is silence on both sides.
            const float *planes[] = {silence.data(), silence.data()};
            std::vector<BYTE> packet;
            ASSERT_EQ(S_OK, encoder.encode(planes, 0, packet));
            // Packets have a constant size: even a frame of silence must fill the whole block,
            // since that size is what the format announces as nBlockAlign.
            EXPECT_EQ(format.blockAlign, packet.size());
            const std::vector<BYTE> extradata(encoder.context()->extradata,
                                              encoder.context()->extradata + encoder.context()->extradata_size);
            EXPECT_TRUE(extradata == format.extradata);
        }
    }
}

// The encoder refuses a frame of loud noise that does not fit its block,
// first at the lowest bitrate of a rate and channel count. Such a frame
// must still be encoded (more quietly), never lost.
TEST(CodecCatalogue, LowestBitratesEncodeEveryFrameOfLoudNoise) {
    uint32_t state = 12345;
    auto noise = [&] {
        // A linear congruential generator that wraps at 32 bits. The sign comes from the top bit,
        // because the low bits of such a generator repeat after very few steps. The fixed seed
        // makes each run use the same noise.
        state = state * 1664525u + 1013904223u;
        return (state & 0x80000000u) != 0 ? 1.0f : -1.0f;  // full scale, every sample
    };
    for (const mediaruntime::Codec &codec : mediaruntime::codecCatalogue()) {
        const mediaruntime::CodecFormat *previous = nullptr;
        for (const mediaruntime::CodecFormat &format : codec.formats) {
            // Picks the first entry of each run with equal rate and channel count. This relies on
            // the catalogue keeping such formats together with the lowest bitrate in front.
            const bool lowest = previous == nullptr || previous->sampleRate != format.sampleRate ||
                                previous->channels != format.channels;
            previous = &format;
            if (!lowest) continue;
            SCOPED_TRACE(codec.encoderName + " " + std::to_string(format.sampleRate) + " Hz " +
                         std::to_string(format.channels) + " ch " + std::to_string(format.bitrate) + " bit/s");
            // Half a second for each channel, whatever the rate.
            std::vector<float> left(format.sampleRate / 2), right(left.size());
            for (size_t n = 0; n < left.size(); ++n) {
                left[n] = noise();
                right[n] = noise();
            }
            mediaruntime::ParallelEncoder encoder;
            size_t bytes = 0;
            // The output function only counts bytes, since a lost frame shows up as a missing
            // block in the total.
            ASSERT_EQ(S_OK, encoder.start(format, 0, 8, [&](const BYTE *, size_t size) {
                bytes += size;
                return S_OK;
            }));
            const float *planes[] = {left.data(), right.data()};
            EXPECT_EQ(S_OK, encoder.append(planes, left.size()));
            EXPECT_EQ(S_OK, encoder.finish());
            // One lead-in frame, the input rounded up to whole frames, and one closing frame. With
            // 22050 samples and frames of 2048, that is 1 + 11 + 1 = 13 blocks.
            const size_t frames = 1 + (left.size() + format.frameSamples - 1) / format.frameSamples + 1;
            EXPECT_EQ(frames * format.blockAlign, bytes);
        }
    }
}

// --- Profiles ------------------------------------------------------------

TEST(Profile, IsBuiltThroughItsInterfaces) {
    std::vector<BYTE> type = findFormat(128000, 44100, 2);
    ASSERT_FALSE(type.empty());
    ComPtr<IWMProfile> profile = profileFor(type);
    ASSERT_EQ(S_OK, profile->SetName(WTEXT("Custom Profile")));
    DWORD length = 0;
    ASSERT_EQ(S_OK, profile->GetName(nullptr, &length));
    // Name lengths are in characters and include the terminator: "Custom Profile" has 14 letters
    // and needs 15. The same rule gives 6 for "Audio" and 13 for "Audio Stream" below.
    EXPECT_EQ(15u, length);
    std::vector<WCHAR> name(length);
    // A separate variable for the refused call, so that length still holds the right value for the
    // real read.
    DWORD tooShort = length - 1;
    EXPECT_EQ(NS_E_SDK_BUFFERTOOSMALL, profile->GetName(name.data(), &tooShort));
    ASSERT_EQ(S_OK, profile->GetName(name.data(), &length));
    EXPECT_EQ(u"Custom Profile", std::u16string(reinterpret_cast<char16_t *>(name.data())));

    DWORD streams = 0;
    ASSERT_EQ(S_OK, profile->GetStreamCount(&streams));
    ASSERT_EQ(1u, streams);
    ComPtr<IWMStreamConfig> stream;
    ASSERT_EQ(S_OK, profile->GetStream(0, stream.put()));
    WORD number = 0;
    EXPECT_EQ(S_OK, stream->GetStreamNumber(&number));
    EXPECT_EQ(1, number);
    WORD chars = 0;
    EXPECT_EQ(S_OK, stream->GetConnectionName(nullptr, &chars));
    EXPECT_EQ(6, chars);
    EXPECT_EQ(S_OK, stream->GetStreamName(nullptr, &chars));
    EXPECT_EQ(13, chars);
    DWORD bitrate = 0;
    EXPECT_EQ(S_OK, stream->GetBitrate(&bitrate));
    EXPECT_EQ(waveOf(type).nAvgBytesPerSec * 8, bitrate);
    std::vector<BYTE> held = mediaTypeBytes(stream.get());
    EXPECT_EQ(type.size(), held.size());
    // Only the format blocks are compared, because the structures in front of them hold pbFormat
    // pointers that differ from buffer to buffer.
    EXPECT_EQ(0, std::memcmp(formatBlock(type), formatBlock(held), asType(type).cbFormat));
    // Streams are fetched by index from 0, not by stream number, so index 1 is out of range
    // although the stream's number is 1.
    EXPECT_EQ(E_INVALIDARG, profile->GetStream(1, stream.put()));
}

TEST(Profile, RefusesStreamsItCannotHold) {
    ComPtr<IWMProfileManager> manager;
    ASSERT_EQ(S_OK, WMCreateProfileManager(manager.put()));
    ComPtr<IWMProfile> profile;
    EXPECT_EQ(E_POINTER, manager->CreateEmptyProfile(WMT_VER_7_0, nullptr));
    EXPECT_EQ(E_INVALIDARG, manager->CreateEmptyProfile(static_cast<WMT_VERSION>(0x12345), profile.put()));
    ASSERT_EQ(S_OK, manager->CreateEmptyProfile(WMT_VER_7_0, profile.put()));
    EXPECT_EQ(E_POINTER, profile->SetName(nullptr));
    EXPECT_EQ(E_POINTER, profile->AddStream(nullptr));
    EXPECT_EQ(E_POINTER, profile->CreateNewStream(WMMEDIATYPE_Audio, nullptr));
    ComPtr<IWMStreamConfig> video;
    // Any failure will do here; what matters is that no stream object comes back with it.
    EXPECT_NE(S_OK, profile->CreateNewStream(WMMEDIATYPE_Video, video.put()));
    EXPECT_FALSE(video);

    ComPtr<IWMStreamConfig> stream;
    ASSERT_EQ(S_OK, profile->CreateNewStream(WMMEDIATYPE_Audio, stream.put()));
    // Stream numbers start at 1. In the attribute calls, 0 stands for the file as a whole.
    EXPECT_EQ(E_INVALIDARG, stream->SetStreamNumber(0));
    ASSERT_EQ(S_OK, stream->SetStreamNumber(1));
    EXPECT_EQ(E_INVALIDARG, profile->AddStream(stream.get())) << "a stream without a media type";
    ComPtr<IWMMediaProps> props;
    ASSERT_EQ(S_OK, stream->QueryInterface(IID_IWMMediaProps, props.putVoid()));
    EXPECT_EQ(E_POINTER, props->SetMediaType(nullptr));
    std::vector<BYTE> type = findFormat(128000, 44100, 2);
    WM_MEDIA_TYPE copy = asType(type);
    copy.pbFormat = formatBlock(type);
    // A single wrong field first, then the same structure corrected, so the refusal can only come
    // from the major type.
    copy.majortype = WMMEDIATYPE_Video;
    EXPECT_EQ(E_INVALIDARG, props->SetMediaType(&copy));
    copy.majortype = WMMEDIATYPE_Audio;
    ASSERT_EQ(S_OK, props->SetMediaType(&copy));
    ASSERT_EQ(S_OK, profile->AddStream(stream.get()));
    EXPECT_EQ(E_INVALIDARG, profile->AddStream(stream.get())) << "stream number 1 twice";
    DWORD count = 0;
    EXPECT_EQ(S_OK, profile->GetStreamCount(&count));
    // The two refused AddStream calls must leave no trace, so just the one good stream is counted.
    EXPECT_EQ(1u, count);
}

// --- Writing files -------------------------------------------------------

struct FileCase {
    WORD formatTag;
    DWORD bitrate, rate;
    WORD channels;
    // Length of the generated input, which is made at kInputRate whatever rate the stream has.
    double seconds;
    // Lowest accepted signal to noise ratio for the whole file, lower for the small bitrates.
    // expectTheSignal() allows 6 dB less at the two ends.
    double minSnrDb;
    // Against the overall rate (file size / duration). Small formats pack
    // many frames to a data packet, so the padded last packet weighs more.
    double bitrateTolerance;
};

// The parameterised cases run as the suite Formats/WrittenFile. The plain TEST(WrittenFile, ...)
// cases further down form a suite of their own with gtest's default fixture, so they have no
// GetParam().
class WrittenFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(WrittenFile, ReadsBackWholeAlignedAndAtItsBitrate) {
    const FileCase c = GetParam();
    std::vector<BYTE> type = findFormat(c.bitrate, c.rate, c.channels, c.formatTag);
    ASSERT_FALSE(type.empty());
    const WAVEFORMATEX format = waveOf(type);
    // The bitrate is not part of the name, so the two 22050 Hz mono cases use the same path.
    // Within one run that is harmless, as a case reads its file back before the next one writes
    // over it.
    const std::string path = (scratchDir() / ("file_" + std::to_string(c.formatTag) + "_" + std::to_string(c.rate) +
                                              "_" + std::to_string(c.channels) + ".wma"))
                                 .string();
    const long inputFrames = std::lround(c.seconds * kInputRate) + 123;  // not a whole number of codec frames
    {
        // The inner block releases writer and profile before the file is read, so the checks see
        // only what EndWriting left on disk.
        ComPtr<IWMProfile> profile = profileFor(type);
        ComPtr<IWMWriter> writer = writerFor(profile.get(), path);
        ASSERT_EQ(S_OK, writer->BeginWriting());
        // 17640 bytes are 4410 frames, a tenth of a second per sample.
        writePcm(writer.get(), inputPcm(inputFrames), {17640});
        EXPECT_EQ(S_OK, writer->Flush());
        ASSERT_EQ(S_OK, writer->EndWriting());
    }
    const double inputSeconds = inputFrames / double(kInputRate);

    const HeaderFields header = readFileProperties(path);
    ASSERT_TRUE(header.found);
    EXPECT_EQ(fs::file_size(path), header.fileSize);
    // The input's length in units of 100 ns, rounded to nearest by adding half the divisor. For 30
    // s this is 1323123 * 10000000 / 44100, or 300027891. The product needs 64 bits.
    const uint64_t exact = (static_cast<uint64_t>(inputFrames) * 10000000 + kInputRate / 2) / kInputRate;
    // The header's play duration includes the preroll, which is given in milliseconds, so it is
    // multiplied by 10000 before it is taken off. The result has to match to the unit: the
    // duration comes from the input's length, not from the number of codec frames.
    EXPECT_EQ(exact, header.playDuration - header.prerollMs * 10000);

    DecodedAudio audio = testsupport::decodeAudioFile(path);
    ASSERT_TRUE(audio.decoded);
    EXPECT_EQ(static_cast<int>(c.rate), audio.sampleRate);
    EXPECT_EQ(c.channels, audio.channels);
    EXPECT_EQ(c.formatTag, audio.formatTag);
    EXPECT_EQ(format.nBlockAlign, audio.blockAlign);
    EXPECT_EQ(format.nAvgBytesPerSec * 8, audio.streamBitrate);
    EXPECT_NEAR(inputSeconds, audio.durationSeconds, 0.002);
    // Header, packet overhead and padding count here too, so the whole file and not just the audio
    // has to stay close to the nominal bitrate.
    const double overall = fs::file_size(path) * 8 / inputSeconds;
    EXPECT_NEAR(1.0, overall / (format.nAvgBytesPerSec * 8), c.bitrateTolerance) << overall << " bit/s";

    expectTheSignal(audio, exact, c.minSnrDb);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WrittenFile,
    ::testing::Values(FileCase{0x161, 128000, 44100, 2, 30, 20, 0.03}, FileCase{0x161, 32000, 22050, 1, 30, 12, 0.05},
                      FileCase{0x161, 64000, 22050, 1, 30, 15, 0.05}, FileCase{0x161, 128000, 48000, 2, 30, 20, 0.03},
                      FileCase{0x161, 32000, 8000, 1, 30, 12, 0.05}, FileCase{0x160, 128000, 44100, 2, 10, 20, 0.04}),
    [](const ::testing::TestParamInfo<FileCase> &info) {
        // Gives names such as v2_128k_44100_2. They must be unique and hold only letters, digits
        // and underscores, and the bitrate is what tells the two 22050 Hz mono cases apart.
        return std::string(info.param.formatTag == 0x160 ? "v1_" : "v2_") + std::to_string(info.param.bitrate / 1000) +
               "k_" + std::to_string(info.param.rate) + "_" + std::to_string(info.param.channels);
    });

TEST(WrittenFile, InputOfAnotherRateAndSampleFormatIsConverted) {
    // 48 kHz float stereo in, 22050 Hz mono out.
    std::vector<BYTE> type = findFormat(64000, 22050, 1);
    ComPtr<IWMProfile> profile = profileFor(type);
    const std::string path = (scratchDir() / "converted.wma").string();
    const DWORD rate = 48000;
    // The 77 extra frames make a length that does not divide evenly: 240077 frames at 48 kHz are
    // 50016041.67 units of 100 ns, so the duration checked below has to be rounded up to 50016042.
    const long frames = 5 * static_cast<long>(rate) + 77;
    std::vector<float> pcm(static_cast<size_t>(frames) * 2);
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            pcm[static_cast<size_t>(i * 2 + c)] = static_cast<float>(signalAt(i / double(rate), c));
    {
        // Tag 3 with 32 bits is IEEE float, so rate, sample format and channel count all differ
        // from the stream's and are converted in one run.
        ComPtr<IWMWriter> writer = writerFor(profile.get(), path, 3, rate, 32);
        ASSERT_EQ(S_OK, writer->BeginWriting());
        const BYTE *bytes = reinterpret_cast<const BYTE *>(pcm.data());
        // The offsets are in bytes. A frame of float stereo is 8 bytes, so 30000 bytes are 3750
        // whole frames; only the last piece is shorter.
        for (size_t at = 0; at < pcm.size() * 4; at += 30000)
            ASSERT_EQ(S_OK, writeBytes(writer.get(), bytes + at,
                                       static_cast<DWORD>(std::min<size_t>(30000, pcm.size() * 4 - at))));
        ASSERT_EQ(S_OK, writer->EndWriting());
    }
    const HeaderFields header = readFileProperties(path);
    const uint64_t exact = (static_cast<uint64_t>(frames) * 10000000 + rate / 2) / rate;
    EXPECT_EQ(exact, header.playDuration - header.prerollMs * 10000);
    DecodedAudio audio = testsupport::decodeAudioFile(path);
    ASSERT_TRUE(audio.decoded);
    EXPECT_EQ(22050, audio.sampleRate);
    expectTheSignal(audio, exact, 15);
}

// --- Levels through a channel mix, and files with no audio --------------

// Stereo mixed to mono is (L+R)/2 and mono played in stereo is the same on
// both sides, each at its level: measured on what FFmpeg decodes, with no
// gain fitted, so a mix 3 dB too loud shows as such.
TEST(WrittenFile, ChannelMixesKeepTheLevel) {
    struct Case {
        const char *what;
        WORD inputChannels, streamChannels;
        // A plain function pointer: signalAt fits directly, and the lambdas convert because they
        // capture nothing.
        double (*input)(double t, int channel);
    } cases[] = {
        {"a loud tone in phase, to mono", 2, 1, [](double t, int) { return 0.88 * std::sin(2 * kPi * 1000 * t); }},
        {"the left channel alone, to mono", 2, 1,
         [](double t, int c) { return c == 0 ? 0.8 * std::sin(2 * kPi * 1000 * t) : 0.0; }},
        {"two different channels, to mono", 2, 1, signalAt},
        {"mono, to stereo", 1, 2, [](double t, int) { return 0.7 * std::sin(2 * kPi * 1000 * t); }},
    };
    const long frames = 2 * kInputRate;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> pcm(static_cast<size_t>(frames) * c.inputChannels);
        for (long i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.inputChannels; ++ch)
                pcm[static_cast<size_t>(i * c.inputChannels + ch)] =
                    static_cast<int16_t>(std::lround(32767 * c.input(i / double(kInputRate), ch)));
        const std::string path = (scratchDir() / "mix.wma").string();
        {
            // Both stream formats run at 44.1 kHz like the input, so no resampler takes part and a
            // wrong level points at the mix or the codec.
            ComPtr<IWMProfile> profile =
                profileFor(findFormat(c.streamChannels == 1 ? 64000 : 128000, 44100, c.streamChannels));
            ComPtr<IWMWriter> writer = writerFor(profile.get(), path, WAVE_FORMAT_PCM, kInputRate, 16, c.inputChannels);
            ASSERT_EQ(S_OK, writer->BeginWriting());
            writePcm(writer.get(), pcm, {65536});
            ASSERT_EQ(S_OK, writer->EndWriting());
        }
        DecodedAudio audio = testsupport::decodeAudioFile(path);
        ASSERT_TRUE(audio.decoded);
        ASSERT_EQ(c.streamChannels, audio.channels);
        for (int ch = 0; ch < audio.channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const std::vector<float> &decoded = audio.samples[static_cast<size_t>(ch)];
            ASSERT_GE(decoded.size(), static_cast<size_t>(frames));
            // 32767 is the input's full scale.
            auto reference = [&](long n) {
                const double t = n / double(kInputRate);
                // Mono input is expected unchanged on either side. For stereo the halves are
                // added, so the left channel alone at 0.8 must come out at 0.4.
                const double mixed = c.inputChannels == 1 ? c.input(t, 0) : 0.5 * (c.input(t, 0) + c.input(t, 1));
                // The input was scaled by 32767 while 16-bit samples are read against 32768, and
                // with no gain fitted the reference has to allow for that.
                return mixed * 32767 / 32768;
            };
            double signal = 0, decodedEnergy = 0, error = 0;
            long beyondFullScale = 0;
            // Leaves out 2048 samples at each end to measure the steady part; the ends of a file
            // are covered by expectTheSignal().
            for (long n = 2048; n < frames - 2048; ++n) {
                const double want = reference(n), got = decoded[static_cast<size_t>(n)];
                signal += want * want;
                decodedEnergy += got * got;
                error += (got - want) * (got - want);
                // Adds 1 for each sample beyond full scale. The in-phase tone at 0.88 is chosen
                // loud enough for this: mixed 3 dB too loud it would peak at about 1.24.
                beyondFullScale += std::fabs(got) > 1.0;
            }
            // Compares energies, so it sees the level alone. The ratio to the error below also
            // reacts to a shift in time or a distorted wave.
            EXPECT_NEAR(0.0, 10 * std::log10(decodedEnergy / signal), 0.5) << "level in dB against the mix";
            EXPECT_GT(10 * std::log10(signal / error), 15) << "SNR in dB, no gain fitted";
            EXPECT_EQ(0, beyondFullScale) << "samples that would clip";
        }
    }
}

// No input gives a file of no audio, not a frame or two of silence.
TEST(WrittenFile, NoInputMakesAFileWithoutAudio) {
    const std::string path = (scratchDir() / "empty.wma").string();
    {
        ComPtr<IWMProfile> profile = profileFor(findFormat(128000, 44100, 2));
        ComPtr<IWMWriter> writer = writerFor(profile.get(), path);
        ASSERT_EQ(S_OK, writer->BeginWriting());
        // An empty sample is valid input and must not start a codec frame.
        ASSERT_EQ(S_OK, writeBytes(writer.get(), nullptr, 0));
        ASSERT_EQ(S_OK, writer->EndWriting());
    }
    const HeaderFields header = readFileProperties(path);
    ASSERT_TRUE(header.found);
    EXPECT_EQ(0u, header.playDuration - header.prerollMs * 10000);
    DecodedAudio audio = testsupport::decodeAudioFile(path);
    // Checks opened and not decoded, since there is no audio to decode; the stream's description
    // must still be readable.
    ASSERT_TRUE(audio.opened);
    EXPECT_EQ(2, audio.channels);
    EXPECT_EQ(0, audio.frames()) << "decoded frames";
}

// --- Frames cut between samples, and the encoding threads ----------------

TEST(WrittenFile, SamplesOfAnyLengthMakeTheSameFile) {
    std::vector<BYTE> type = findFormat(128000, 44100, 2);
    ComPtr<IWMProfile> profile = profileFor(type);
    const std::vector<int16_t> pcm = inputPcm(3 * kInputRate);
    // One second at a time, then odd pieces that cut through frames and even through single 16-bit
    // samples, with an empty one among them, and last one byte at a time. One round of the second
    // list is 4111 bytes, so the cuts fall at a different place in the frame each round. The
    // writer has to carry incomplete frames over to the next sample.
    const std::vector<std::vector<DWORD>> piecings = {{176400}, {3, 5, 1, 7, 4093, 0, 2}, {1}};
    std::vector<std::string> contents;
    for (size_t i = 0; i < piecings.size(); ++i) {
        const std::string path = (scratchDir() / ("pieces_" + std::to_string(i) + ".wma")).string();
        {
            ComPtr<IWMWriter> writer = writerFor(profile.get(), path);
            ASSERT_EQ(S_OK, writer->BeginWriting());
            writePcm(writer.get(), pcm, piecings[i]);
            ASSERT_EQ(S_OK, writer->EndWriting());
        }
        std::FILE *file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, file);
        std::string bytes(fs::file_size(path), '\0');
        ASSERT_EQ(bytes.size(), std::fread(&bytes[0], 1, bytes.size(), file));
        std::fclose(file);
        contents.push_back(bytes);
    }
    // The whole files are compared, so nothing that varies from one run to the next, such as a
    // random identifier or the time, may end up in them. Comparing inside EXPECT_TRUE also keeps a
    // failure from printing the contents.
    EXPECT_TRUE(contents[0] == contents[1]);
    EXPECT_TRUE(contents[0] == contents[2]);
}

TEST(ParallelEncoder, MakesTheSamePacketsAsOneEncoder) {
    std::vector<BYTE> type = findFormat(128000, 44100, 2);
    // Points at the catalogue's own entry, which carries the frame length and extra data the
    // encoder needs; null means that the format is not in the catalogue.
    const mediaruntime::CodecFormat *format = mediaruntime::findCodecFormat(waveOf(type));
    ASSERT_NE(nullptr, format);
    std::vector<float> left(200000), right(200000);
    for (size_t n = 0; n < left.size(); ++n) {
        left[n] = static_cast<float>(signalAt(n / 44100.0, 0));
        right[n] = static_cast<float>(signalAt(n / 44100.0, 1));
    }
    auto encode = [&](unsigned workers, int framesPerJob) {
        std::vector<BYTE> packets;
        mediaruntime::ParallelEncoder encoder;
        EXPECT_EQ(S_OK, encoder.start(*format, workers, framesPerJob, [&](const BYTE *p, size_t size) {
            // Appends without a lock in the order of the calls, so the encoder has to deliver its
            // output one call at a time and in stream order, however many workers it has.
            packets.insert(packets.end(), p, p + size);
            return S_OK;
        }));
        // Uneven pieces, so jobs fill across calls.
        for (size_t at = 0; at < left.size();) {
            const size_t step = std::min<size_t>(left.size() - at, 3001);
            const float *planes[] = {&left[at], &right[at]};
            EXPECT_EQ(S_OK, encoder.append(planes, step));
            at += step;
        }
        EXPECT_EQ(S_OK, encoder.finish());
        // Counts samples per channel as given, without the padding that fills the last frame.
        EXPECT_EQ(left.size(), encoder.samplesAppended());
        return packets;
    };
    // The yardstick for the other runs. With frames of 2048 samples the input makes 1 + 98 + 1 =
    // 100 frames, fewer than the 200 allowed in a job, so no job border falls inside it.
    const std::vector<BYTE> single = encode(0, 200);
    // Lead-in, the input rounded up to whole frames, one closing frame.
    const size_t frames = 1 + (left.size() + format->frameSamples - 1) / format->frameSamples + 1;
    EXPECT_EQ(frames * format->blockAlign, single.size());
    // Four frames a job on three workers, then one frame a job without workers. Overlapping codec
    // frames depend on the audio before them, so equal bytes show that a job starts with the right
    // history and that the order of the results is kept.
    EXPECT_TRUE(single == encode(3, 4));
    EXPECT_TRUE(single == encode(0, 1));
}

// --- Attributes ----------------------------------------------------------

TEST(Attributes, AreStoredWithTheirTypes) {
    std::vector<BYTE> type = findFormat(64000, 22050, 1);
    ComPtr<IWMProfile> profile = profileFor(type);
    const std::string path = (scratchDir() / "tags.wma").string();
    {
        ComPtr<IWMWriter> writer = writerFor(profile.get(), path);
        ComPtr<IWMHeaderInfo> header;
        ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMHeaderInfo, header.putVoid()));
        EXPECT_EQ(S_OK, setNumber<BOOL>(header.get(), "Use_DRM", WMT_TYPE_BOOL, FALSE));
        setString(header.get(), "Title", u"Caf\u00e9 \u65e5\u672c");
        setString(header.get(), "Author", u"An Artist");
        setString(header.get(), "Copyright", u"(c) Someone");
        setString(header.get(), "Description", u"first");
        // Setting a name again replaces its value; only this second text may be found when the
        // file is read.
        setString(header.get(), "Description", u"a second thought");
        setString(header.get(), "WM/AlbumTitle", u"The Album");
        setString(header.get(), "WM/Year", u"1999");
        setString(header.get(), "EncodedBy", u"to be removed");
        // A null value of length 0 removes the attribute. With a length above 0, a null value is
        // an error instead, as the next test shows.
        EXPECT_EQ(S_OK, header->SetAttribute(0, WTEXT("EncodedBy"), WMT_TYPE_STRING, nullptr, 0));
        EXPECT_EQ(S_OK, setNumber<DWORD>(header.get(), "WM/Track", WMT_TYPE_DWORD, 5));
        EXPECT_EQ(S_OK, setNumber<QWORD>(header.get(), "WM/Big", WMT_TYPE_QWORD, 0x123456789ULL));
        EXPECT_EQ(S_OK, setNumber<WORD>(header.get(), "WM/Small", WMT_TYPE_WORD, 513));
        ASSERT_EQ(S_OK, writer->BeginWriting());
        // Attributes set while writing count too.
        setString(header.get(), "WM/Genre", u"Jazz");
        writePcm(writer.get(), inputPcm(kInputRate), {4096});
        ASSERT_EQ(S_OK, writer->EndWriting());
    }
    TagLib::ASF::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    TagLib::ASF::Tag *tag = file.tag();
    EXPECT_EQ(TagLib::String(u8"Caf\u00e9 \u65e5\u672c", TagLib::String::UTF8), tag->title());
    EXPECT_EQ(TagLib::String("An Artist"), tag->artist());
    EXPECT_EQ(TagLib::String("(c) Someone"), tag->copyright());
    EXPECT_EQ(TagLib::String("a second thought"), tag->comment());
    const TagLib::ASF::AttributeListMap &map = tag->attributeListMap();
    EXPECT_FALSE(map.contains("Title")) << "the title belongs in the content description";
    EXPECT_FALSE(map.contains("EncodedBy"));
    struct Expected {
        const char *name;
        TagLib::ASF::Attribute::AttributeTypes type;
    } expected[] = {
        {"Use_DRM", TagLib::ASF::Attribute::BoolType},          {"WM/Track", TagLib::ASF::Attribute::DWordType},
        {"WM/Big", TagLib::ASF::Attribute::QWordType},          {"WM/Small", TagLib::ASF::Attribute::WordType},
        {"WM/AlbumTitle", TagLib::ASF::Attribute::UnicodeType}, {"WM/Genre", TagLib::ASF::Attribute::UnicodeType}};
    for (const Expected &e : expected) {
        ASSERT_TRUE(map.contains(e.name)) << e.name;
        ASSERT_EQ(1u, map[e.name].size()) << e.name;
        EXPECT_EQ(e.type, map[e.name].front().type()) << e.name;
    }
    EXPECT_FALSE(map["Use_DRM"].front().toBool());
    EXPECT_EQ(5u, map["WM/Track"].front().toUInt());
    // The value needs 33 bits, so one cut to 32 bits on the way would come back as 0x23456789.
    EXPECT_EQ(0x123456789ULL, map["WM/Big"].front().toULongLong());
    // 513 is 0x0201, two different bytes, so swapped bytes would read as 258.
    EXPECT_EQ(513, map["WM/Small"].front().toUShort());
    EXPECT_EQ(TagLib::String("The Album"), map["WM/AlbumTitle"].front().toString());
    EXPECT_EQ(TagLib::String("Jazz"), map["WM/Genre"].front().toString());
    EXPECT_EQ(TagLib::String("1999"), map["WM/Year"].front().toString());

    // The audio is unharmed by the larger header.
    DecodedAudio audio = testsupport::decodeAudioFile(path);
    EXPECT_TRUE(audio.decoded);
    EXPECT_GE(audio.samples[0].size(), 22050u);
    EXPECT_EQ(fs::file_size(path), readFileProperties(path).fileSize);
}

TEST(Attributes, RefuseValuesThatDoNotFitTheirType) {
    ComPtr<IWMWriter> writer;
    ASSERT_EQ(S_OK, WMCreateWriter(nullptr, writer.put()));
    ComPtr<IWMHeaderInfo> header;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMHeaderInfo, header.putVoid()));
    // Eight readable bytes, enough for the longest length in the table, so the refusals come from
    // the lengths and types and not from the data.
    const BYTE bytes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    const char16_t odd[] = u"abc";
    struct Case {
        const char *why;
        WORD stream;
        const WCHAR *name;
        WMT_ATTR_DATATYPE type;
        // The cases keep two errors apart: a missing pointer gives E_POINTER, while a value whose
        // length or type does not fit gives E_INVALIDARG.
        const BYTE *value;
        WORD length;
        HRESULT result;
    } cases[] = {
        {"a DWORD of 3 bytes", 0, WTEXT("WM/Track"), WMT_TYPE_DWORD, bytes, 3, E_INVALIDARG},
        {"a BOOL of 1 byte", 0, WTEXT("Use_DRM"), WMT_TYPE_BOOL, bytes, 1, E_INVALIDARG},
        {"a QWORD of 4 bytes", 0, WTEXT("WM/Big"), WMT_TYPE_QWORD, bytes, 4, E_INVALIDARG},
        {"a WORD of 4 bytes", 0, WTEXT("WM/Small"), WMT_TYPE_WORD, bytes, 4, E_INVALIDARG},
        {"a string of an odd length", 0, WTEXT("WM/Year"), WMT_TYPE_STRING, reinterpret_cast<const BYTE *>(odd), 5,
         E_INVALIDARG},
        {"a type the file cannot hold", 0, WTEXT("WM/Id"), WMT_TYPE_GUID, bytes, 8, E_INVALIDARG},
        {"an unknown type", 0, WTEXT("WM/Odd"), static_cast<WMT_ATTR_DATATYPE>(7), bytes, 4, E_INVALIDARG},
        {"a number as the title", 0, WTEXT("Title"), WMT_TYPE_DWORD, bytes, 4, E_INVALIDARG},
        {"the file's own duration", 0, WTEXT("Duration"), WMT_TYPE_QWORD, bytes, 8, E_INVALIDARG},
        {"an empty name", 0, WTEXT(""), WMT_TYPE_DWORD, bytes, 4, E_INVALIDARG},
        {"no name", 0, nullptr, WMT_TYPE_DWORD, bytes, 4, E_POINTER},
        {"a length without a value", 0, WTEXT("WM/Track"), WMT_TYPE_DWORD, nullptr, 4, E_POINTER},
        {"a stream's attribute", 1, WTEXT("WM/Track"), WMT_TYPE_DWORD, bytes, 4, NS_E_INVALID_REQUEST},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, header->SetAttribute(c.stream, c.name, c.type, c.value, c.length)) << c.why;
    // A non-zero start shows that the count is written. It must be 0, because a refused call may
    // not leave a half-set attribute behind.
    WORD count = 9;
    EXPECT_EQ(S_OK, header->GetAttributeCount(0, &count));
    EXPECT_EQ(0, count);
}

TEST(Attributes, ReadBackBySizeThenData) {
    ComPtr<IWMWriter> writer;
    ASSERT_EQ(S_OK, WMCreateWriter(nullptr, writer.put()));
    ComPtr<IWMHeaderInfo> header;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMHeaderInfo, header.putVoid()));
    // A string given without its terminator gets one.
    const char16_t album[] = u"Album";
    ASSERT_EQ(S_OK, header->SetAttribute(0, WTEXT("WM/AlbumTitle"), WMT_TYPE_STRING,
                                         reinterpret_cast<const BYTE *>(album), 10));
    WORD stream = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    WORD length = 0;
    ASSERT_EQ(S_OK, header->GetAttributeByName(&stream, WTEXT("WM/AlbumTitle"), &type, nullptr, &length));
    EXPECT_EQ(WMT_TYPE_STRING, type);
    // Ten bytes went in for the five letters, and the added terminator makes twelve.
    EXPECT_EQ(12, length);
    std::vector<BYTE> value(length);
    // One byte less than needed, held apart from length, which the successful call after it still
    // uses.
    WORD small = 11;
    EXPECT_EQ(NS_E_SDK_BUFFERTOOSMALL,
              header->GetAttributeByName(&stream, WTEXT("WM/AlbumTitle"), &type, value.data(), &small));
    ASSERT_EQ(S_OK, header->GetAttributeByName(&stream, WTEXT("WM/AlbumTitle"), &type, value.data(), &length));
    EXPECT_EQ(u"Album", std::u16string(reinterpret_cast<const char16_t *>(value.data())));
    EXPECT_EQ(ASF_E_NOTFOUND, header->GetAttributeByName(&stream, WTEXT("WM/Nothing"), &type, nullptr, &length));
    EXPECT_EQ(E_POINTER, header->GetAttributeByName(nullptr, WTEXT("WM/AlbumTitle"), &type, nullptr, &length));
    EXPECT_EQ(E_POINTER, header->GetAttributeByName(&stream, WTEXT("WM/AlbumTitle"), nullptr, nullptr, &length));

    // And by index, the name by the same rule.
    WORD count = 0;
    ASSERT_EQ(S_OK, header->GetAttributeCount(0, &count));
    ASSERT_EQ(1, count);
    WORD nameLength = 0;
    length = 0;
    ASSERT_EQ(S_OK, header->GetAttributeByIndex(0, &stream, nullptr, &nameLength, &type, nullptr, &length));
    // Name lengths count characters and value lengths bytes, both with the terminator: 13 letters
    // + 1 = 14 for the name, against 12 bytes for "Album".
    EXPECT_EQ(14, nameLength);
    EXPECT_EQ(12, length);
    std::vector<WCHAR> name(nameLength);
    ASSERT_EQ(S_OK, header->GetAttributeByIndex(0, &stream, name.data(), &nameLength, &type, value.data(), &length));
    EXPECT_EQ(u"WM/AlbumTitle", std::u16string(reinterpret_cast<const char16_t *>(name.data())));
    EXPECT_EQ(E_INVALIDARG, header->GetAttributeByIndex(1, &stream, nullptr, &nameLength, &type, nullptr, &length));
}

// A description text never set stays unset (length 0 in the content
// description), not an empty text: a reader would list it as a tag.
TEST(Attributes, DescriptionTextsNotSetStayUnset) {
    ComPtr<IWMProfile> profile = profileFor(findFormat(64000, 22050, 1));
    const std::string path = (scratchDir() / "some-texts.wma").string();
    {
        ComPtr<IWMWriter> writer = writerFor(profile.get(), path);
        ComPtr<IWMHeaderInfo> header;
        ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMHeaderInfo, header.putVoid()));
        setString(header.get(), "Title", u"Only a title");
        // An empty text that was set on purpose counts as set. It is found again with a length of
        // 2, just its terminator, unlike the names that were never given.
        setString(header.get(), "Copyright", u"");
        ASSERT_EQ(S_OK, writer->BeginWriting());
        writePcm(writer.get(), inputPcm(kInputRate), {4096});
        ASSERT_EQ(S_OK, writer->EndWriting());
    }
    // Reads through the editor, a second reader inside the runtime, because the point is whether
    // GetAttributeByName finds a name or reports it as missing.
    ComPtr<IWMMetadataEditor> editor;
    ASSERT_EQ(S_OK, WMCreateEditor(editor.put()));
    const std::u16string name = utf16(path);
    ASSERT_EQ(S_OK, editor->Open(wide(name)));
    ComPtr<IWMHeaderInfo> header;
    ASSERT_EQ(S_OK, editor->QueryInterface(IID_IWMHeaderInfo, header.putVoid()));
    struct Case {
        const char *name;
        HRESULT found;
        // Bytes including the terminator: 12 letters make 26.
        WORD length;
    } cases[] = {{"Title", S_OK, sizeof u"Only a title"},
                 {"Copyright", S_OK, 2},
                 {"Author", ASF_E_NOTFOUND, 0},
                 {"Description", ASF_E_NOTFOUND, 0},
                 {"Rating", ASF_E_NOTFOUND, 0}};
    for (const Case &c : cases) {
        const std::u16string key = utf16(c.name);
        WORD stream = 0, length = 0;
        WMT_ATTR_DATATYPE type;
        EXPECT_EQ(c.found, header->GetAttributeByName(&stream, wide(key), &type, nullptr, &length)) << c.name;
        if (c.found == S_OK) {
            EXPECT_EQ(c.length, length) << c.name;
        }
    }
    EXPECT_EQ(S_OK, editor->Close());
}

// A header that grows by far more than the audio's first bytes, in a file
// larger than the pieces the data is moved in: every byte behind the header
// stays as the muxer wrote it.
TEST(Attributes, ALargeHeaderLeavesTheAudioBytesAsTheyWere) {
    ComPtr<IWMProfile> profile = profileFor(findFormat(128000, 44100, 2));
    // 75 s at about 16000 bytes a second come to some 1.2 MB, enough for the check below that the
    // file exceeds 1 MiB.
    const std::vector<int16_t> pcm = inputPcm(75L * kInputRate);
    // Close to the 65535 bytes a WORD length can express, so a single attribute makes the header
    // grow by more than 65000 bytes.
    std::vector<BYTE> blob(65000);
    // The multiplication alone would repeat every 256 bytes. The added i / 251 breaks that period,
    // so a block stored at the wrong offset does not go unnoticed.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i * 7 + i / 251);
    // Both files get the same profile and input and differ only in their attributes, so any
    // difference behind the header comes from the tagging.
    auto write = [&](const std::string &path, bool tagged) {
        ComPtr<IWMWriter> writer = writerFor(profile.get(), path);
        ComPtr<IWMHeaderInfo> header;
        ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMHeaderInfo, header.putVoid()));
        if (tagged) {
            ASSERT_EQ(S_OK, header->SetAttribute(0, WTEXT("WM/Blob"), WMT_TYPE_BINARY, blob.data(),
                                                 static_cast<WORD>(blob.size())));
            setString(header.get(), "Title", u"A title");
        }
        ASSERT_EQ(S_OK, writer->BeginWriting());
        writePcm(writer.get(), pcm, {65536});
        ASSERT_EQ(S_OK, writer->EndWriting());
    };
    const std::string plainPath = (scratchDir() / "plain-header.wma").string();
    const std::string taggedPath = (scratchDir() / "large-header.wma").string();
    write(plainPath, false);
    write(taggedPath, true);
    const std::string plain = testsupport::readFile(plainPath);
    const std::string tagged = testsupport::readFile(taggedPath);
    ASSERT_GT(plain.size(), 1u << 20);
    auto headerSize = [](const std::string &file) {
        uint64_t size = 0;
        // An ASF file starts with the header object: a 16-byte GUID, then its size as 8
        // little-endian bytes. The loop goes from the highest byte down, so bytes 1E 02 followed
        // by zeros give 0x021E, or 542. The cast to BYTE keeps bytes above 127 from being
        // sign-extended.
        for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<BYTE>(file[16 + static_cast<size_t>(i)]);
        return static_cast<size_t>(size);
    };
    ASSERT_GT(headerSize(tagged), headerSize(plain) + blob.size());
    // Equal lengths behind the header are needed first, because std::equal below takes its length
    // from the tagged file alone.
    ASSERT_EQ(tagged.size() - headerSize(tagged), plain.size() - headerSize(plain));
    EXPECT_TRUE(std::equal(tagged.begin() + static_cast<long>(headerSize(tagged)), tagged.end(),
                           plain.begin() + static_cast<long>(headerSize(plain))));
    EXPECT_EQ(tagged.size(), readFileProperties(taggedPath).fileSize);

    TagLib::ASF::File file(taggedPath.c_str());
    ASSERT_TRUE(file.isValid());
    TagLib::ASF::AttributeListMap map = file.tag()->attributeListMap();
    ASSERT_TRUE(map.contains("WM/Blob"));
    const TagLib::ByteVector stored = map["WM/Blob"].front().toByteVector();
    EXPECT_TRUE(std::vector<BYTE>(stored.begin(), stored.end()) == blob);
    const DecodedAudio plainAudio = testsupport::decodeAudioFile(plainPath);
    const DecodedAudio taggedAudio = testsupport::decodeAudioFile(taggedPath);
    ASSERT_TRUE(plainAudio.decoded && taggedAudio.decoded);
    EXPECT_GE(taggedAudio.samples[0].size(), pcm.size() / 2);
    EXPECT_TRUE(taggedAudio.samples == plainAudio.samples);
}

// --- Misuse --------------------------------------------------------------

TEST(Writer, RefusesCallsOutOfOrder) {
    const std::string path = (scratchDir() / "order.wma").string();
    const std::u16string name = utf16(path);
    ComPtr<IWMWriter> writer;
    EXPECT_EQ(E_POINTER, WMCreateWriter(nullptr, nullptr));
    ASSERT_EQ(S_OK, WMCreateWriter(nullptr, writer.put()));
    DWORD count = 0;
    ComPtr<IWMInputMediaProps> input;
    // Until a profile is set, each of these calls is refused as out of order. None of them may
    // spoil the writer, which is used for a real file further down.
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->BeginWriting()) << "no profile";
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->GetInputCount(&count));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->GetInputProps(0, input.put()));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->EndWriting());
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->Flush());
    const int16_t frame[2] = {1, 2};
    EXPECT_EQ(NS_E_INVALID_REQUEST, writeBytes(writer.get(), reinterpret_cast<const BYTE *>(frame), 4));

    ComPtr<IWMProfile> profile = profileFor(findFormat(128000, 44100, 2));
    ASSERT_EQ(S_OK, writer->SetProfile(profile.get()));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->BeginWriting()) << "no file name";
    ASSERT_EQ(S_OK, writer->SetOutputFilename(wide(name)));
    ASSERT_EQ(S_OK, writer->BeginWriting());
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->BeginWriting());
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->SetProfile(profile.get()));
    // The refused name must not take effect either: the file is looked for under the first name at
    // the end.
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->SetOutputFilename(WTEXT("/tmp/elsewhere.wma")));
    EXPECT_EQ(S_OK, writeBytes(writer.get(), reinterpret_cast<const BYTE *>(frame), 4));
    ASSERT_EQ(S_OK, writer->EndWriting());
    // After EndWriting the writer is no longer writing, so samples and a second EndWriting get the
    // same answer as before the start.
    EXPECT_EQ(NS_E_INVALID_REQUEST, writeBytes(writer.get(), reinterpret_cast<const BYTE *>(frame), 4));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->EndWriting());
    EXPECT_TRUE(testsupport::decodeAudioFile(path).decoded) << "a file of one input frame is still a file";
}

TEST(Writer, RefusesBadArguments) {
    ComPtr<IWMWriter> writer;
    ASSERT_EQ(S_OK, WMCreateWriter(nullptr, writer.put()));
    EXPECT_EQ(E_POINTER, writer->SetProfile(nullptr));
    EXPECT_EQ(E_POINTER, writer->SetOutputFilename(nullptr));
    EXPECT_EQ(E_INVALIDARG, writer->SetOutputFilename(WTEXT("")));
    // A high surrogate has to be followed by a low one. Followed by a letter it is not valid
    // UTF-16 and has no UTF-8 form to use as a file name.
    const WCHAR brokenPair[] = {0xD800, 'a', 0};
    EXPECT_EQ(E_INVALIDARG, writer->SetOutputFilename(brokenPair));
    EXPECT_EQ(E_POINTER, writer->AllocateSample(4, nullptr));
    EXPECT_EQ(E_POINTER, writer->GetInputCount(nullptr));

    ComPtr<IWMProfileManager> manager;
    WMCreateProfileManager(manager.put());
    ComPtr<IWMProfile> empty;
    manager->CreateEmptyProfile(WMT_VER_7_0, empty.put());
    EXPECT_EQ(E_INVALIDARG, writer->SetProfile(empty.get())) << "no audio stream";

    // A format no codec here writes.
    std::vector<BYTE> type = findFormat(128000, 44100, 2);
    // Changes the rate inside the format block and nothing else. The profile still accepts the
    // format, as profileFor() checks; only the writer looks for a codec and refuses it.
    reinterpret_cast<WAVEFORMATEX *>(formatBlock(type))->nSamplesPerSec = 12345;
    ComPtr<IWMProfile> strange = profileFor(type);
    EXPECT_EQ(NS_E_AUDIO_CODEC_NOT_INSTALLED, writer->SetProfile(strange.get()));

    ComPtr<IWMProfile> profile = profileFor(findFormat(128000, 44100, 2));
    // A good profile is still taken after two refused ones. It also has to come before the input
    // calls below, whose errors would otherwise be about the missing profile.
    ASSERT_EQ(S_OK, writer->SetProfile(profile.get()));
    ComPtr<IWMInputMediaProps> input;
    EXPECT_EQ(E_POINTER, writer->GetInputProps(0, nullptr));
    EXPECT_EQ(E_INVALIDARG, writer->GetInputProps(1, input.put()));
    EXPECT_EQ(E_POINTER, writer->SetInputProps(0, nullptr));
    ASSERT_EQ(S_OK, writer->GetInputProps(0, input.put()));
    EXPECT_EQ(E_INVALIDARG, writer->SetInputProps(1, input.get()));
    EXPECT_EQ(E_POINTER, writer->WriteSample(0, 0, 0, nullptr));
}

TEST(Writer, TakesOnlyInputItCanConvert) {
    ComPtr<IWMWriter> writer;
    ASSERT_EQ(S_OK, WMCreateWriter(nullptr, writer.put()));
    // A 22050 Hz mono stream, so most of the accepted inputs need a change of rate, channels or
    // both.
    ComPtr<IWMProfile> profile = profileFor(findFormat(64000, 22050, 1));
    ASSERT_EQ(S_OK, writer->SetProfile(profile.get()));
    struct Case {
        const char *what;
        WORD tag, channels;
        DWORD rate;
        WORD bits;
        HRESULT result;
    } cases[] = {
        {"CD audio", WAVE_FORMAT_PCM, 2, 44100, 16, S_OK},
        {"8-bit mono", WAVE_FORMAT_PCM, 1, 8000, 8, S_OK},
        {"32-bit at 96 kHz", WAVE_FORMAT_PCM, 2, 96000, 32, S_OK},
        {"float", 3, 2, 48000, 32, S_OK},
        {"24-bit", WAVE_FORMAT_PCM, 2, 44100, 24, NS_E_INVALID_INPUT_FORMAT},
        {"three channels", WAVE_FORMAT_PCM, 3, 44100, 16, NS_E_INVALID_INPUT_FORMAT},
        {"no channels", WAVE_FORMAT_PCM, 0, 44100, 16, NS_E_INVALID_INPUT_FORMAT},
        {"ADPCM", 2, 2, 44100, 16, NS_E_INVALID_INPUT_FORMAT},
        {"64-bit float", 3, 2, 44100, 64, NS_E_INVALID_INPUT_FORMAT},
        {"no rate", WAVE_FORMAT_PCM, 2, 0, 16, NS_E_INVALID_INPUT_FORMAT},
    };
    for (const Case &c : cases) {
        ComPtr<IWMInputMediaProps> input;
        ASSERT_EQ(S_OK, writer->GetInputProps(0, input.put()));
        WAVEFORMATEX format;
        // The derived fields agree with the case's values even where these are unusual, such as a
        // block of 6 bytes for 24-bit stereo. The refusal is therefore about the format and not
        // about fields that contradict each other, which the second table covers.
        WM_MEDIA_TYPE type = pcmType(format, c.tag, c.channels, c.rate, c.bits);
        ASSERT_EQ(S_OK, input->SetMediaType(&type));
        EXPECT_EQ(c.result, writer->SetInputProps(0, input.get())) << c.what;
    }
    struct Broken {
        const char *what;
        void (*spoil)(WM_MEDIA_TYPE &, WAVEFORMATEX &);
    } broken[] = {
        {"a wrong byte rate", [](WM_MEDIA_TYPE &, WAVEFORMATEX &f) { f.nAvgBytesPerSec += 1; }},
        {"a wrong block size", [](WM_MEDIA_TYPE &, WAVEFORMATEX &f) { f.nBlockAlign = 3; }},
        {"a video type", [](WM_MEDIA_TYPE &t, WAVEFORMATEX &) { t.majortype = WMMEDIATYPE_Video; }},
        {"no WAVEFORMATEX", [](WM_MEDIA_TYPE &t, WAVEFORMATEX &) { t.formattype = WMMEDIATYPE_Video; }},
        {"a short format block", [](WM_MEDIA_TYPE &t, WAVEFORMATEX &) { t.cbFormat = 10; }},
        {"a subtype that is not the tag's", [](WM_MEDIA_TYPE &t, WAVEFORMATEX &) { t.subtype.Data1 = 0x161; }},
    };
    for (const Broken &b : broken) {
        ComPtr<IWMInputMediaProps> input;
        ASSERT_EQ(S_OK, writer->GetInputProps(0, input.put()));
        WAVEFORMATEX format;
        WM_MEDIA_TYPE type = pcmType(format, WAVE_FORMAT_PCM, 2, 44100, 16);
        // Spoils a valid CD type. The type points at format, so changes made to either of the two
        // after pcmType() are seen by the calls below.
        b.spoil(type, format);
        // The properties object may refuse a broken type itself or leave that to the writer; what
        // must not happen is that both accept it.
        if (input->SetMediaType(&type) == S_OK) {
            EXPECT_NE(S_OK, writer->SetInputProps(0, input.get())) << b.what;
        }
    }
}

TEST(Writer, FailsCleanlyOnAnUnwritablePath) {
    ComPtr<IWMProfile> profile = profileFor(findFormat(128000, 44100, 2));
    const fs::path missing = scratchDir() / "no such folder" / "out.wma";
    ComPtr<IWMWriter> writer = writerFor(profile.get(), missing.string());
    // Setting the name only stores it, which is why writerFor() succeeds for this path; the file
    // is first opened here. A failed start leaves the writer not writing, so the calls below are
    // out of order and nothing is created.
    EXPECT_EQ(NS_E_FILE_OPEN_FAILED, writer->BeginWriting());
    EXPECT_FALSE(fs::exists(missing));
    const int16_t frame[2] = {1, 2};
    EXPECT_EQ(NS_E_INVALID_REQUEST, writeBytes(writer.get(), reinterpret_cast<const BYTE *>(frame), 4));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->EndWriting());
}

// A name taken by anything but a regular file is refused before it is
// opened: a FIFO's reader may never come (the writer would block for ever),
// a device takes bytes without end. A link is judged by what it points to.
TEST(Writer, RefusesNamesThatAreNotRegularFiles) {
    ComPtr<IWMProfile> profile = profileFor(findFormat(128000, 44100, 2));
    const fs::path fifo = scratchDir() / "fifo.wma", folder = scratchDir() / "folder.wma";
    const fs::path toFifo = scratchDir() / "to-fifo.wma", toFile = scratchDir() / "to-file.wma";
    const fs::path regular = scratchDir() / "old.wma";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
    fs::create_directories(folder);
    fs::create_symlink(fifo, toFifo);
    std::FILE *old = std::fopen(regular.c_str(), "wb");
    ASSERT_NE(nullptr, old);
    // The link to a regular file leads to existing content, so that case also shows that an old
    // file is written over with a new one that decodes.
    std::fputs("an older file, longer than nothing", old);
    std::fclose(old);
    fs::create_symlink(regular, toFile);
    const struct {
        fs::path path;
        HRESULT begun;
    } cases[] = {{fifo, NS_E_FILE_OPEN_FAILED},
                 {toFifo, NS_E_FILE_OPEN_FAILED},
                 {"/dev/null", NS_E_FILE_OPEN_FAILED},
                 {folder, NS_E_FILE_OPEN_FAILED},
                 {toFile, S_OK}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        ComPtr<IWMWriter> writer = writerFor(profile.get(), c.path.string());
        // The FIFO cases need the type check to come before the open: opening a FIFO for writing
        // waits for a reader, and the test would hang here instead of failing.
        ASSERT_EQ(c.begun, writer->BeginWriting());
        if (c.begun != S_OK) continue;
        writePcm(writer.get(), inputPcm(kInputRate / 4), {8192});
        ASSERT_EQ(S_OK, writer->EndWriting());
        // A quarter of a second is 11025 frames, and the decoder has to deliver at least as many.
        EXPECT_GE(testsupport::decodeAudioFile(c.path.string()).frames(), kInputRate / 4);
    }
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO is left as it was";
    EXPECT_TRUE(fs::is_symlink(toFile)) << "a link is written through, not replaced";
}

TEST(Writer, CanBeReleasedInTheMiddleOfAFile) {
    ComPtr<IWMProfile> profile = profileFor(findFormat(128000, 44100, 2));
    const std::string path = (scratchDir() / "abandoned.wma").string();
    ComPtr<IWMWriter> writer = writerFor(profile.get(), path);
    ASSERT_EQ(S_OK, writer->BeginWriting());
    writePcm(writer.get(), inputPcm(5 * kInputRate), {65536});
    // Drops the test's only reference with five seconds of audio taken and no EndWriting. The
    // release has to return and the file has to remain; whether it can be played is not checked.
    writer.reset();
    EXPECT_TRUE(fs::exists(path));
}

TEST(Writer, NamesWithColonsAreFilesNotProtocols) {
    ComPtr<IWMProfile> profile = profileFor(findFormat(128000, 44100, 2));
    const fs::path dir = scratchDir() / "file:proto";
    fs::create_directories(dir);
    // FFmpeg reads a name such as pipe:1 as its pipe protocol, which would send the audio to
    // standard output. Both the folder and the file carry such a prefix, so the writer has to pass
    // the path on in a form that is taken as a file.
    const std::string path = (dir / "pipe:1.wma").string();
    ComPtr<IWMWriter> writer = writerFor(profile.get(), path);
    ASSERT_EQ(S_OK, writer->BeginWriting());
    writePcm(writer.get(), inputPcm(kInputRate / 2), {8192});
    ASSERT_EQ(S_OK, writer->EndWriting());
    // Half a second at 128 kbit/s is about 8000 bytes, so more than 1000 shows that the audio went
    // into this file and not just a header.
    EXPECT_GT(fs::file_size(path), 1000u);
}
