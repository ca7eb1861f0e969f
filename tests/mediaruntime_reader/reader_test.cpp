// Tests of the reader side of the media runtime: the synchronous reader's
// outputs and decoded PCM against FFmpeg's own decode of the same files, the
// header interface of the reader and the metadata editor, and damaged files.
#include "hostcommon/pcm_compare.h"
#include "mediaruntime/com_ptr.h"
#include "mediaruntime/wmsdk.h"
#include "testsupport/codec_search.h"
#include "testsupport/fifo_release.h"
#include "testsupport/files.h"
#include "testsupport/fixtures.h"
#include "textkit/utf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the media runtime's reader and metadata editor by running them on files and comparing
// what they return with an independent source: FFmpeg run as a command, values recorded from the
// fixtures, or PCM fed to the runtime's own writer. Decode tests pass a path to decodeFile and
// judge the Decoded record with expectPcmType and expectLikeFFmpeg. Tag tests open a header
// interface and read through attribute. Damage tests copy a fixture, patch bytes at offsets found
// by headerObjects, and open the result. Made files share one work directory under fixed names, so
// a later run overwrites them. Times are in units of 100 ns.
constexpr QWORD kUnitsPerSecond = 10000000;
// More samples than any test file holds: a reader that never ends is a fault.
constexpr int kSampleLimit = 200000;

std::string fixture(const std::string &name) { return std::string(TEST_FIXTURES_WMA) + "/" + name; }

// readdir gives names in no fixed order, so they are sorted to keep runs comparable. A directory
// that cannot be opened yields an empty list, which callers turn into a failure instead of looping
// over nothing.
std::vector<std::string> fixtureFiles() {
    std::vector<std::string> names;
    if (DIR *dir = opendir(TEST_FIXTURES_WMA)) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            // The length is tested first because size() - 4 would wrap round for a shorter name
            // and compare would throw. A file named just ".wma" is left out too.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wma") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The directory is made on demand and mkdir's result is ignored, since after the first call it
// normally exists already. Just the last level is created, so its parent has to be there. What
// tests write here stays behind when they end.
std::string workPath(const std::string &name) {
    mkdir(READER_WORK_DIR, 0755);
    return std::string(READER_WORK_DIR) + "/" + name;
}

std::u16string wide(const std::string &text) { return textkit::utf8ToUtf16(text); }

// A file that cannot be opened gives an empty vector, not an error, so a caller that goes on to
// index the bytes has to check for that first.
std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncating matters because many tests reuse a name: without it the tail of an older, longer file
// could remain behind the new bytes.
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the command through the shell and collects its standard output until the pipe closes. The
// exit status is not looked at, so a command that fails shows up just as missing or short output,
// which the caller's size comparison has to catch.
std::vector<uint8_t> commandOutput(const std::string &command) {
    std::vector<uint8_t> bytes;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        uint8_t block[65536];
        size_t got;
        while ((got = fread(block, 1, sizeof block, pipe)) > 0) bytes.insert(bytes.end(), block, block + got);
        pclose(pipe);
    }
    return bytes;
}

// FFmpeg's own decode of a file's first audio stream, in the given raw
// sample format ("s16le", "s24le", "u8").
std::vector<uint8_t> ffmpegDecode(const std::string &path, const std::string &format) {
    // The single quotes keep spaces and most special characters in a path from the shell, but the
    // path itself must not contain a single quote. -nostdin stops FFmpeg from reading the test's
    // own input.
    return commandOutput("ffmpeg -nostdin -v quiet -i '" + path + "' -map 0:a:0 -f " + format + " -");
}

// The arguments are pasted in unquoted so that they can hold several options; the output path
// comes last because FFmpeg applies options to the file that follows them. The container is chosen
// by the path's extension, and -y replaces a file left by an earlier run.
bool makeWithFFmpeg(const std::string &arguments, const std::string &path) {
    std::string command = "ffmpeg -nostdin -y -v quiet " + arguments + " '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// Everything a reader gives for one file.
struct Decoded {
    // Starts as a failure so that a reader that could not even be created is reported like one
    // that could not open the file.
    HRESULT open = E_FAIL;
    DWORD outputs = 0;
    // A shallow copy: its pbFormat points into a block that is gone once decodeFile returns. Use
    // the GUIDs and sizes from here, and the wave format from the separate copy in format.
    WM_MEDIA_TYPE type{};
    WAVEFORMATEX format{};
    std::vector<uint8_t> pcm;
    // In 100 ns units. It keeps its zero when the attribute cannot be read, so durationResult has
    // to be checked before a zero is taken to mean that the file declares no duration.
    QWORD durationAttribute = 0;
    HRESULT durationResult = E_FAIL;
    HRESULT end = S_OK;  // what ended the samples
    int samples = 0;
    bool contiguous = true;       // each sample starts where the last one ended
    bool framesMatchTime = true;  // times come from the frame count
};

// Opens the file with a new reader, notes the first output's type and the Duration attribute, then
// pulls samples until a call fails, joining their bytes and checking their times on the way. It
// asserts nothing itself: a failure at any stage is left in the record, so the same function
// serves good and damaged files.
Decoded decodeFile(const std::string &path) {
    Decoded result;
    ComPtr<IWMSyncReader> reader;
    if (FAILED(WMCreateSyncReader(nullptr, 0, reader.put()))) return result;
    result.open = reader->Open(wide(path).c_str());
    if (FAILED(result.open)) return result;
    reader->GetOutputCount(&result.outputs);

    ComPtr<IWMOutputMediaProps> props;
    // If a step in here fails, format stays zeroed. The rate and frame size taken from it below
    // are then zero too, which turns the frame-count check off instead of dividing by zero.
    if (SUCCEEDED(reader->GetOutputProps(0, props.put()))) {
        DWORD size = 0;
        // The first call, with a null type, asks for the size alone. The block then has to hold
        // the WM_MEDIA_TYPE and the wave format behind it, so it is a byte vector and not a plain
        // struct.
        props->GetMediaType(nullptr, &size);
        std::vector<uint8_t> block(size);
        auto *type = reinterpret_cast<WM_MEDIA_TYPE *>(block.data());
        if (size >= sizeof(WM_MEDIA_TYPE) && props->GetMediaType(type, &size) == S_OK) {
            result.type = *type;
            // The format block is copied while the local buffer still exists, and just when it is
            // at least as long as the struct to be filled.
            if (type->pbFormat != nullptr && type->cbFormat >= sizeof(WAVEFORMATEX))
                std::memcpy(&result.format, type->pbFormat, sizeof(WAVEFORMATEX));
        }
    }
    ComPtr<IWMHeaderInfo> header;
    if (SUCCEEDED(reader->QueryInterface(IID_IWMHeaderInfo, header.putVoid()))) {
        // The length goes in as the room available, eight bytes here for the QWORD, and comes back
        // as the length of the value.
        WORD stream = 0, length = sizeof result.durationAttribute;
        WMT_ATTR_DATATYPE type;
        result.durationResult = header->GetAttributeByName(
            &stream, g_wszWMDuration, &type, reinterpret_cast<BYTE *>(&result.durationAttribute), &length);
    }

    // Two separate time checks run in the loop. This one adds up the durations the reader reports,
    // so it finds a gap or overlap between neighbours; the other works out the time from the bytes
    // received and finds drift that the reader's own times and durations would agree on.
    QWORD expectedTime = 0;
    const DWORD rate = result.format.nSamplesPerSec;
    const WORD frameBytes = result.format.nBlockAlign;
    // If the loop stops at the limit, end is still S_OK from the last good call. That is how a
    // reader that goes on for ever is told from one that finished, whose end holds a failure code.
    for (; result.samples < kSampleLimit; ++result.samples) {
        // A new pointer for each pass releases the previous buffer before the next sample is asked
        // for, so the reader may use it again.
        ComPtr<INSSBuffer> sample;
        QWORD time = 0, duration = 0;
        DWORD flags = 0, output = 0;
        WORD stream = 0;
        result.end = reader->GetNextSample(0, sample.put(), &time, &duration, &flags, &output, &stream);
        if (result.end != S_OK) break;
        BYTE *data = nullptr;
        DWORD length = 0;
        sample->GetBufferAndLength(&data, &length);
        if (time != expectedTime) result.contiguous = false;
        if (rate != 0 && frameBytes != 0) {
            // The bytes joined so far, before this sample is added, give the number of frames
            // ahead of it. The time comes from that total, rounded to nearest, so rounding errors
            // do not add up: 2048 frames at 44100 Hz are 464399.09 units and must be reported as
            // 464399.
            QWORD frames = result.pcm.size() / frameBytes;
            QWORD fromFrames = (frames * kUnitsPerSecond + rate / 2) / rate;
            if (time != fromFrames) result.framesMatchTime = false;
        }
        expectedTime = time + duration;
        result.pcm.insert(result.pcm.end(), data, data + length);
    }
    reader->Close();
    return result;
}

// The largest difference between two streams of little-endian samples of
// `width` bytes over their common length.
int largestDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int width) {
    // Just whole samples that both streams have are compared. A missing tail, or an empty stream,
    // therefore gives no difference, and the caller has to compare the lengths itself.
    size_t count = std::min(a.size(), b.size()) / width;
    int worst = 0;
    for (size_t i = 0; i < count; ++i) {
        auto value = [&](const std::vector<uint8_t> &bytes) {
            // Eight-bit PCM is unsigned with silence at 128, so it needs no sign handling. The
            // wider formats are signed.
            if (width == 1) return static_cast<int>(bytes[i]);
            if (width == 2) return static_cast<int>(static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
            // The three bytes go into the top of a 32-bit word so that the shift back down carries
            // the sign along. FF FF FF becomes 0xFFFFFF00, which is -256, and shifted by 8 gives
            // -1; loaded at the bottom it would read as 16777215.
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(bytes[3 * i]) << 8 |
                                             static_cast<uint32_t>(bytes[3 * i + 1]) << 16 |
                                             static_cast<uint32_t>(bytes[3 * i + 2]) << 24);
            return v >> 8;
        };
        worst = std::max(worst, std::abs(value(a) - value(b)));
    }
    return worst;
}

// Widths other than 8 and 24 fall through to 16-bit. FFmpeg is asked for the width that the reader
// reported, so the two streams can be compared byte for byte in layout.
const char *rawFormatOf(WORD bits) { return bits == 8 ? "u8" : bits == 24 ? "s24le" : "s16le"; }

// The reader's PCM is FFmpeg's decode of the file, cut at the file's play
// duration when the decoder's last block runs past it.
void expectLikeFFmpeg(const std::string &path, const Decoded &decoded) {
    // These assertions leave just this function, not the test that called it. A caller that goes
    // on to use the record needs its own check of open.
    ASSERT_EQ(decoded.open, S_OK);
    ASSERT_EQ(decoded.durationResult, S_OK);
    const WAVEFORMATEX &format = decoded.format;
    // Guards the divisions below, since a record whose media type could not be read has a frame
    // size of zero.
    ASSERT_GT(format.nBlockAlign, 0);
    std::vector<uint8_t> reference = ffmpegDecode(path, rawFormatOf(format.wBitsPerSample));
    QWORD referenceFrames = reference.size() / format.nBlockAlign;
    // Half the divisor is added to round to the nearest frame. A duration of 35490000 at 44100 Hz
    // is 156510.9 frames, so 156511 are expected; cutting the fraction off would ask for one too
    // few.
    QWORD durationFrames = (decoded.durationAttribute * format.nSamplesPerSec + kUnitsPerSecond / 2) / kUnitsPerSecond;
    // A declared duration of zero means no cut, so the whole reference counts. Otherwise the
    // shorter of the two wins, because a file may also hold less audio than it declares.
    QWORD expectedFrames = decoded.durationAttribute == 0 ? referenceFrames : std::min(referenceFrames, durationFrames);
    EXPECT_EQ(decoded.pcm.size() / format.nBlockAlign, expectedFrames);
    // A difference of one step is allowed, so samples need not be identical to the bit. The frame
    // count above covers what this comparison cannot see, a tail present in just one of the
    // streams.
    EXPECT_LE(largestDifference(decoded.pcm, reference, format.wBitsPerSample / 8), 1);
    EXPECT_EQ(decoded.end, NS_E_NO_MORE_SAMPLES);
    EXPECT_TRUE(decoded.contiguous);
    EXPECT_TRUE(decoded.framesMatchTime);
}

// Checks the derived fields as well as the three given. With 2 channels of 24 bits the frame must
// be 6 bytes, which means samples packed into three bytes, the layout largestDifference reads; at
// 44100 Hz that makes 264600 bytes a second.
void expectPcmType(const Decoded &decoded, DWORD rate, WORD channels, WORD bits) {
    EXPECT_TRUE(IsEqualGUID(decoded.type.majortype, WMMEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(decoded.type.subtype, WMMEDIASUBTYPE_PCM));
    EXPECT_TRUE(IsEqualGUID(decoded.type.formattype, WMFORMAT_WaveFormatEx));
    EXPECT_EQ(decoded.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(decoded.format.nSamplesPerSec, rate);
    EXPECT_EQ(decoded.format.nChannels, channels);
    EXPECT_EQ(decoded.format.wBitsPerSample, bits);
    EXPECT_EQ(decoded.format.nBlockAlign, channels * bits / 8);
    EXPECT_EQ(decoded.format.nAvgBytesPerSec, rate * channels * bits / 8);
}

// What the fixtures' headers say (play duration less preroll).
struct FixtureFacts {
    const char *name;
    DWORD rate;
    WORD channels;
    WORD bits;
    // In 100 ns units: 406130000 is 40.613 seconds.
    QWORD duration;
};
const FixtureFacts kFixtures[] = {
    {"mutagen-issue_29.wma", 44100, 2, 16, 406130000},    {"mutagen-silence-1.wma", 48000, 2, 16, 37120000},
    {"mutagen-silence-2.wma", 44100, 2, 24, 36840000},  // WMA Pro made from 24-bit audio
    {"mutagen-silence-3.wma", 44100, 2, 16, 36840000},    {"taglib-lossless.wma", 44100, 2, 16, 35490000},
    {"taglib-real_example.wma", 44100, 2, 16, 965020000}, {"tinytag-multiple_values_images.wma", 8000, 2, 16, 1000000},
    {"tinytag-test2.wma", 44100, 2, 16, 834060000},
};

TEST(RealFiles, EveryFixtureDecodesLikeFFmpeg) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    auto files = fixtureFiles();
    ASSERT_FALSE(files.empty()) << "no fixtures in " << TEST_FIXTURES_WMA;
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        Decoded decoded = decodeFile(fixture(name));
        ASSERT_EQ(decoded.open, S_OK);
        // Attached pictures are tags, not streams: every fixture has one output.
        EXPECT_EQ(decoded.outputs, 1u);
        expectLikeFFmpeg(fixture(name), decoded);
        // The table is searched by name, and a fixture without a row is still compared with
        // FFmpeg. A new file can thus be dropped into the directory before its facts are written
        // down.
        for (const FixtureFacts &facts : kFixtures) {
            if (name != facts.name) continue;
            expectPcmType(decoded, facts.rate, facts.channels, facts.bits);
            EXPECT_EQ(decoded.durationAttribute, facts.duration);
        }
    }
}

TEST(RealFiles, DecodingStopsAtThePlayDuration) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    // The lossless decoder's last block runs 45 frames past the 3.549 s the
    // file declares; those frames are padding, not audio.
    Decoded decoded = decodeFile(fixture("taglib-lossless.wma"));
    ASSERT_EQ(decoded.open, S_OK);
    // Four bytes are one 16-bit stereo frame. The reader's count and FFmpeg's uncut count below
    // are both fixed numbers, so the test also fails if FFmpeg itself stops giving the 45 extra
    // frames and the case no longer tests the cut.
    EXPECT_EQ(decoded.pcm.size() / 4, 156511u);
    EXPECT_EQ(ffmpegDecode(fixture("taglib-lossless.wma"), "s16le").size() / 4, 156556u);
}

// Files FFmpeg makes at the rates and channel counts the plug-in meets.
TEST(MadeFiles, FFmpegMadeFilesDecodeAtTheirOwnRateAndChannels) {
    const DWORD rates[] = {8000, 22050, 44100, 48000};
    for (DWORD rate : rates) {
        for (WORD channels : {1, 2}) {
            std::string path = workPath("sine-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wma");
            SCOPED_TRACE(path);
            // The sine source is mono, so -ac makes the stereo variant out of the same tone. Rate
            // and channel count are part of the file name, which keeps the eight files apart.
            ASSERT_TRUE(makeWithFFmpeg("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                           ":duration=1.5 -ac " + std::to_string(channels) + " -c:a wmav2 -b:a 64k",
                                       path));
            Decoded decoded = decodeFile(path);
            ASSERT_EQ(decoded.open, S_OK);
            EXPECT_EQ(decoded.outputs, 1u);
            expectPcmType(decoded, rate, channels, 16);
            expectLikeFFmpeg(path, decoded);
            // The tone is there: at least a second of it, at its level.
            EXPECT_GE(decoded.pcm.size() / decoded.format.nBlockAlign, rate);
        }
    }
}

// With no -ac the file keeps the sine source's single channel, hence the mono type expected here.
// Whether the file opened is asserted inside expectLikeFFmpeg.
TEST(MadeFiles, FirstGenerationWmaIsReadToo) {
    std::string path = workPath("sine-wmav1.wma");
    ASSERT_TRUE(makeWithFFmpeg("-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=1 -c:a wmav1", path));
    Decoded decoded = decodeFile(path);
    expectPcmType(decoded, 22050, 1, 16);
    expectLikeFFmpeg(path, decoded);
}

TEST(MadeFiles, AudioWithVideoGivesTwoOutputsAndOnlyAudioSamples) {
    std::string path = workPath("with-video.wmv");
    ASSERT_TRUE(
        makeWithFFmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
                       "sine=sample_rate=44100:duration=1 -c:v wmv2 -c:a wmav2 -ac 2",
                       path));
    ComPtr<IWMSyncReader> reader;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
    ASSERT_EQ(reader->Open(wide(path).c_str()), S_OK);
    DWORD count = 0;
    ASSERT_EQ(reader->GetOutputCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    // The test does not assume which output is the audio one. It finds the index by major type and
    // insists that the other output is video.
    int audio = -1;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IWMOutputMediaProps> props;
        ASSERT_EQ(reader->GetOutputProps(i, props.put()), S_OK);
        GUID major{};
        ASSERT_EQ(props->GetType(&major), S_OK);
        if (IsEqualGUID(major, WMMEDIATYPE_Audio))
            audio = static_cast<int>(i);
        else
            EXPECT_TRUE(IsEqualGUID(major, WMMEDIATYPE_Video));
    }
    ASSERT_GE(audio, 0);
    ComPtr<INSSBuffer> sample;
    QWORD time, duration;
    // 99 is no valid index here, so a reader that returns S_OK without filling in the output
    // number fails the comparison below. Stream number 0 in the call asks for the next sample of
    // whatever stream has one.
    DWORD flags, output = 99;
    WORD stream;
    ASSERT_EQ(reader->GetNextSample(0, sample.put(), &time, &duration, &flags, &output, &stream), S_OK);
    EXPECT_EQ(output, static_cast<DWORD>(audio));
}

// Byte offsets of the objects of an ASF header, by their GUID.
std::multimap<std::string, size_t> headerObjects(const std::vector<uint8_t> &file) {
    // One GUID can occur several times in a header, for instance once for each stream, so this is
    // a multimap. Its order is that of the GUID bytes, not of the positions in the file.
    std::multimap<std::string, size_t> objects;
    // Objects start behind the header object's own 30 bytes: a 16-byte GUID, an 8-byte size, a
    // 4-byte object count and 2 reserved bytes.
    size_t offset = 30;
    // Each object begins with a GUID and a 64-bit size, 24 bytes together, and both must lie
    // within the file before they are read.
    while (offset + 24 <= file.size()) {
        uint64_t size = 0;
        // Sizes are stored with the low byte first, so the loop starts at the highest byte and
        // shifts the others in below it.
        for (int i = 7; i >= 0; --i) size = size << 8 | file[offset + 16 + i];
        objects.emplace(std::string(file.begin() + offset, file.begin() + offset + 16), offset);
        // A size under 24 cannot even cover the object's own start, and a size of zero would keep
        // the walk on the same spot for ever. The object has been recorded by then, so one with a
        // bad size is still listed.
        if (size < 24 || offset + size > file.size()) break;
        offset += size;
        if (std::memcmp(&file[offset], "\x36\x26\xB2\x75", 4) == 0) break;  // the data object
    }
    return objects;
}

// These keys are the GUIDs in the byte order of the file, so they match the strings that
// headerObjects cuts out of it. The length of 16 has to be given because the GUIDs contain zero
// bytes, at which a plain C string would end.
const std::string kStreamProperties("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16);
const std::string kContentDescription("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kExtendedContent("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
const std::string kFileProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);

// Overwrites two bytes in place, low byte first, as ASF stores its numbers. The file keeps its
// length, so offsets found earlier stay valid. There is no range check: the caller must know that
// at + 1 lies inside the vector.
void put16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put64(std::vector<uint8_t> &bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(MadeFiles, EightBitSourceGivesEightBitPcm) {
    // A stream header that says 8 bits: what FFmpeg decodes comes out in
    // the width the audio was made from.
    std::string made = workPath("source-16.wma");
    ASSERT_TRUE(makeWithFFmpeg("-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -c:a wmav2", made));
    auto bytes = readBytes(made);
    auto objects = headerObjects(bytes);
    auto stream = objects.find(kStreamProperties);
    ASSERT_NE(stream, objects.end());
    // The format starts 78 bytes into the stream properties object: 24 for GUID and size, then 54
    // of fixed fields, namely two GUIDs, a time offset, two lengths, flags and a reserved word.
    // wBitsPerSample is 14 bytes into the format.
    put16(bytes, stream->second + 78 + 14, 8);  // wBitsPerSample of its WAVEFORMATEX
    std::string path = workPath("source-8.wma");
    writeBytes(path, bytes);

    Decoded decoded = decodeFile(path);
    expectPcmType(decoded, 22050, 1, 8);
    // The raw format for FFmpeg follows the width the reader reports, so the reference is decoded
    // to unsigned 8-bit here without being told.
    expectLikeFFmpeg(path, decoded);
}

// Reads an attribute by the size-then-data rule, the way callers do.
struct Value {
    HRESULT result = E_FAIL;
    WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
    std::vector<uint8_t> bytes;
};

// Asks first with a null buffer to learn type and length, then again with a buffer of that size.
// If the first call fails its result is returned with no bytes, so a test can look for
// ASF_E_NOTFOUND directly. Stream 0 stands for the file as a whole.
Value attribute(IWMHeaderInfo *header, const WCHAR *name) {
    Value value;
    WORD stream = 0, length = 0;
    value.result = header->GetAttributeByName(&stream, name, &value.type, nullptr, &length);
    if (value.result != S_OK) return value;
    value.bytes.resize(length);
    value.result = header->GetAttributeByName(&stream, name, &value.type, value.bytes.data(), &length);
    value.bytes.resize(length);
    return value;
}

// The extra element leaves two zero bytes at the end, because the runtime counts the terminator as
// part of a text. u"1" gives 31 00 00 00 on a little-endian machine, and an empty text is still
// two bytes long, not none.
std::vector<uint8_t> utf16Value(const std::u16string &text) {
    std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// Callers name the type explicitly, since it sets the length compared: four bytes for a DWORD or
// BOOL, eight for a QWORD. A bare literal would be sized by the compiler's choice of type.
template <typename T>
std::vector<uint8_t> numberValue(T number) {
    std::vector<uint8_t> bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

// The header interface of a reader or of a metadata editor on a file.
struct OpenHeader {
    // Keeps the reader or editor itself referenced after the local pointer in the opening function
    // has gone, so header can be used for as long as this struct lives.
    ComPtr<IUnknown> owner;
    ComPtr<IWMHeaderInfo> header;
};

// A failure to create the editor or open the file returns with header still null, and callers test
// that instead of a result code.
OpenHeader openWithEditor(const std::string &path) {
    OpenHeader open;
    ComPtr<IWMMetadataEditor> editor;
    if (WMCreateEditor(editor.put()) != S_OK || editor->Open(wide(path).c_str()) != S_OK) return open;
    editor->QueryInterface(IID_IWMHeaderInfo, open.header.putVoid());
    editor->QueryInterface(IID_IUnknown, open.owner.putVoid());
    return open;
}

// Has the same signature as openWithEditor on purpose: tests loop over the two as function
// pointers, so that reader and editor must give the same answers.
OpenHeader openWithReader(const std::string &path) {
    OpenHeader open;
    ComPtr<IWMSyncReader> reader;
    if (WMCreateSyncReader(nullptr, 0, reader.put()) != S_OK || reader->Open(wide(path).c_str()) != S_OK) return open;
    reader->QueryInterface(IID_IWMHeaderInfo, open.header.putVoid());
    reader->QueryInterface(IID_IUnknown, open.owner.putVoid());
    return open;
}

struct TagCase {
    const char *file;
    const char16_t *name;
    // When this is not S_OK the type and value of the row are ignored, so the string type in rows
    // for absent names is a filler.
    HRESULT result;
    WMT_ATTR_DATATYPE type;
    std::vector<uint8_t> value;  // empty: only the type is checked
};

TEST(Tags, AttributesKeepTheirStoredTypes) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    // The same name can be stored with a different type from file to file: WM/TrackNumber is the
    // text "1" in one fixture and the DWORD 1 in another. The rows require the stored type to come
    // back unconverted.
    const TagCase cases[] = {
        {"taglib-real_example.wma", u"Title", S_OK, WMT_TYPE_STRING, utf16Value(u"Wake Up, Get Up, Get Out There")},
        {"taglib-real_example.wma", u"Author", S_OK, WMT_TYPE_STRING, utf16Value(u"Shoji Meguro")},
        {"taglib-real_example.wma", u"WM/TrackNumber", S_OK, WMT_TYPE_STRING, utf16Value(u"1")},
        {"taglib-real_example.wma", u"WM/AlbumTitle", S_OK, WMT_TYPE_STRING,
         utf16Value(u"Persona 5: Sounds of Rebellion")},
        {"taglib-real_example.wma", u"PeakValue", S_OK, WMT_TYPE_DWORD, numberValue<DWORD>(32673)},
        {"taglib-real_example.wma", u"WM/EncodingTime", S_OK, WMT_TYPE_QWORD,
         numberValue<QWORD>(131452413620000000ull)},
        {"taglib-real_example.wma", u"IsVBR", S_OK, WMT_TYPE_BOOL, numberValue<BOOL>(FALSE)},
        {"taglib-real_example.wma", u"WM/MCDI", S_OK, WMT_TYPE_BINARY, {}},
        // Stored with no text at all: absent, not an empty string.
        {"taglib-real_example.wma", u"Copyright", ASF_E_NOTFOUND, WMT_TYPE_STRING, {}},
        {"taglib-real_example.wma", u"WM/Track", ASF_E_NOTFOUND, WMT_TYPE_STRING, {}},
        {"tinytag-test2.wma", u"WM/Track", S_OK, WMT_TYPE_DWORD, numberValue<DWORD>(0)},
        {"tinytag-test2.wma", u"WM/TrackNumber", S_OK, WMT_TYPE_DWORD, numberValue<DWORD>(1)},
        {"tinytag-test2.wma", u"WM/Lyrics", S_OK, WMT_TYPE_STRING, utf16Value(u"")},
        {"tinytag-test2.wma", u"Title", S_OK, WMT_TYPE_STRING, utf16Value(u"Doll")},
        {"mutagen-issue_29.wma", u"WM/Track", S_OK, WMT_TYPE_DWORD, numberValue<DWORD>(5)},
        {"mutagen-issue_29.wma", u"WM/TrackNumber", S_OK, WMT_TYPE_STRING, utf16Value(u"6/15")},
        {"mutagen-issue_29.wma", u"Title", S_OK, WMT_TYPE_STRING, utf16Value(u"Se\u00f1or Flamingos Adieu")},
        {"mutagen-issue_29.wma", u"WM/Year", S_OK, WMT_TYPE_STRING, utf16Value(u"2006")},
        // The content description's title, not the extended one of the same name.
        {"tinytag-multiple_values_images.wma", u"Title", S_OK, WMT_TYPE_STRING, utf16Value(u"some title")},
        {"tinytag-multiple_values_images.wma", u"Description", S_OK, WMT_TYPE_STRING,
         utf16Value(u"the hex editor is my best friend")},
        {"tinytag-multiple_values_images.wma", u"WM/Picture", S_OK, WMT_TYPE_BINARY, {}},
        // The extended content description's album, not the metadata
        // library's; the content description's author before both.
        {"tinytag-multiple_values_images.wma", u"WM/AlbumTitle", S_OK, WMT_TYPE_STRING, utf16Value(u"some album")},
        {"tinytag-multiple_values_images.wma", u"Author", S_OK, WMT_TYPE_STRING, utf16Value(u"some artist")},
        {"tinytag-multiple_values_images.wma", u"WM/TrackNumber", S_OK, WMT_TYPE_STRING, utf16Value(u"1/10")},
        // Only a stream's own copy exists: not a file attribute.
        {"taglib-lossless.wma", u"DeviceConformanceTemplate", ASF_E_NOTFOUND, WMT_TYPE_STRING, {}},
        {"taglib-lossless.wma", u"Title", ASF_E_NOTFOUND, WMT_TYPE_STRING, {}},
        {"taglib-lossless.wma", u"Duration", S_OK, WMT_TYPE_QWORD, numberValue<QWORD>(35490000)},
        {"taglib-lossless.wma", u"FileSize", S_OK, WMT_TYPE_QWORD, numberValue<QWORD>(99013)},
        {"taglib-lossless.wma", u"Bitrate", S_OK, WMT_TYPE_DWORD, numberValue<DWORD>(192426)},
    };
    for (auto opener : {openWithEditor, openWithReader}) {
        for (const TagCase &c : cases) {
            // Copying the UTF-16 units one by one into a narrow string is enough for the trace
            // because the names in the table are plain ASCII.
            SCOPED_TRACE(testing::Message()
                         << c.file << " " << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                         << (opener == openWithEditor ? " (editor)" : " (reader)"));
            OpenHeader open = opener(fixture(c.file));
            ASSERT_TRUE(open.header);
            Value value = attribute(open.header.get(), c.name);
            EXPECT_EQ(value.result, c.result);
            if (c.result != S_OK) continue;
            EXPECT_EQ(value.type, c.type);
            // No bytes in the row means that just the type is compared. A text expected to be
            // empty is still checked in full, since utf16Value(u"") holds the two bytes of its
            // terminator.
            if (!c.value.empty()) {
                EXPECT_EQ(value.bytes, c.value);
            }
        }
    }
}

TEST(Tags, TextsStoredAsOnlyTheirTerminatorAreThereAndEmptyInBothDescriptions) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    // tinytag-test2.wma: a content description with a title and an author,
    // and an extended one whose WM/Lyrics is only its terminator. Its
    // content description is rewritten: the title and the copyright stored
    // as only their terminators, the author kept, the description not set.
    auto bytes = readBytes(fixture("tinytag-test2.wma"));
    ASSERT_FALSE(bytes.empty()) << fixture("tinytag-test2.wma");
    const auto objects = headerObjects(bytes);
    const auto description = objects.find(kContentDescription);
    ASSERT_NE(description, objects.end());
    const size_t at = description->second;
    // Just the low 16 bits of the 64-bit object size are read, which will do as long as this
    // fixture's content description stays under 64 KiB.
    const size_t oldSize = bytes[at + 16] | bytes[at + 17] << 8;
    const size_t authorLength = bytes[at + 26] | bytes[at + 27] << 8;
    const size_t titleLength = bytes[at + 24] | bytes[at + 25] << 8;
    std::vector<uint8_t> author(bytes.begin() + at + 34 + titleLength,
                                bytes.begin() + at + 34 + titleLength + authorLength);
    // Takes over the GUID and the old size as a 24-byte start. The size is wrong until it is
    // rewritten below, once the new length is known.
    std::vector<uint8_t> object(bytes.begin() + at, bytes.begin() + at + 24);
    // The five lengths in stored order. 2 is a text of just its terminator, which must read as
    // present and empty; 0 is a text that was not stored, which must read as absent.
    for (uint16_t length : {uint16_t(2), uint16_t(authorLength), uint16_t(2), uint16_t(0), uint16_t(0)}) {
        object.push_back(static_cast<uint8_t>(length));
        object.push_back(static_cast<uint8_t>(length >> 8));
    }
    object.insert(object.end(), {0, 0});
    object.insert(object.end(), author.begin(), author.end());
    object.insert(object.end(), {0, 0});
    // 24 bytes of start, 10 of lengths, two terminators of 2 bytes and the author: 38 plus the
    // author's length.
    put64(object, 16, object.size());
    bytes.erase(bytes.begin() + at, bytes.begin() + at + oldSize);
    bytes.insert(bytes.begin() + at, object.begin(), object.end());
    uint64_t headerSize = 0;
    for (int i = 7; i >= 0; --i) headerSize = headerSize << 8 | bytes[16 + i];
    // The header's own size has to change by the same amount as the object inside it. Otherwise
    // its end would no longer fall where the data object begins.
    put64(bytes, 16, headerSize - oldSize + object.size());
    testsupport::TempDir dir("reader-empty-texts");
    const std::string path = dir.path("empty-texts.wma");
    writeBytes(path, bytes);

    struct Case {
        const char16_t *name;
        HRESULT result;
        std::vector<uint8_t> value;
    };
    // The first three rows were stored as two zero bytes, in either of the two description
    // objects. The last two had length zero and must be reported as not found, not as empty.
    const Case cases[] = {{u"Title", S_OK, utf16Value(u"")},     {u"Copyright", S_OK, utf16Value(u"")},
                          {u"WM/Lyrics", S_OK, utf16Value(u"")}, {u"Author", S_OK, utf16Value(u"Foo Fighters")},
                          {u"Description", ASF_E_NOTFOUND, {}},  {u"Rating", ASF_E_NOTFOUND, {}}};
    for (auto opener : {openWithEditor, openWithReader}) {
        OpenHeader open = opener(path);
        ASSERT_TRUE(open.header);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                                            << (opener == openWithEditor ? " (editor)" : " (reader)"));
            Value value = attribute(open.header.get(), c.name);
            EXPECT_EQ(value.result, c.result);
            if (c.result != S_OK) continue;
            EXPECT_EQ(value.type, WMT_TYPE_STRING);
            EXPECT_EQ(value.bytes, c.value);
        }
    }
}

TEST(Tags, EditorReadsWithoutWritingAnything) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    std::string path = workPath("editor-copy.wma");
    auto original = readBytes(fixture("taglib-real_example.wma"));
    // Works on a copy, so a write by the editor would damage neither the fixture nor the tests
    // that rely on it.
    writeBytes(path, original);
    ComPtr<IWMMetadataEditor> editor;
    ASSERT_EQ(WMCreateEditor(editor.put()), S_OK);
    ASSERT_EQ(editor->Open(wide(path).c_str()), S_OK);
    ComPtr<IWMHeaderInfo> header;
    ASSERT_EQ(editor->QueryInterface(IID_IWMHeaderInfo, header.putVoid()), S_OK);
    const BYTE text[] = {'x', 0, 0, 0};
    // Setting is refused outright, yet Flush and Close still succeed as there is nothing to store.
    // The file is read back after Close, so that a write delayed until then would show as well.
    EXPECT_EQ(header->SetAttribute(0, u"Title", WMT_TYPE_STRING, text, sizeof text), E_NOTIMPL);
    EXPECT_EQ(editor->Flush(), S_OK);
    EXPECT_EQ(editor->Close(), S_OK);
    EXPECT_EQ(readBytes(path), original);
}

// GetAttributeByName's rules, for every type, on one file.
TEST(HeaderInfo, GetAttributeByNameFollowsTheSizeThenDataRule) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    OpenHeader open = openWithEditor(fixture("taglib-real_example.wma"));
    ASSERT_TRUE(open.header);
    IWMHeaderInfo *header = open.header.get();
    struct Named {
        const char16_t *name;
        WMT_ATTR_DATATYPE type;
        // In bytes, with the terminator counted for texts: the title has 30 characters, so (30 +
        // 1) * 2 = 62.
        WORD length;
    } names[] = {
        {u"Title", WMT_TYPE_STRING, 62}, {u"PeakValue", WMT_TYPE_DWORD, 4},  {u"WM/EncodingTime", WMT_TYPE_QWORD, 8},
        {u"IsVBR", WMT_TYPE_BOOL, 4},    {u"WM/MCDI", WMT_TYPE_BINARY, 226}, {u"Duration", WMT_TYPE_QWORD, 8},
        {u"Bitrate", WMT_TYPE_DWORD, 4}, {u"FileSize", WMT_TYPE_QWORD, 8},
    };
    for (const Named &named : names) {
        SCOPED_TRACE(testing::Message() << "length " << named.length);
        WORD stream = 0, length = 0;
        // Preset to a type that no row expects, so a call that leaves it untouched is noticed.
        WMT_ATTR_DATATYPE type = WMT_TYPE_GUID;
        // A null value asks for the type and the length.
        ASSERT_EQ(header->GetAttributeByName(&stream, named.name, &type, nullptr, &length), S_OK);
        EXPECT_EQ(type, named.type);
        EXPECT_EQ(length, named.length);

        // Too small by one, or empty: an error, and nothing written.
        for (WORD small : {static_cast<WORD>(named.length - 1), WORD{0}}) {
            // Four bytes more than the value needs, filled with a pattern. The check below thus
            // finds a partial copy into the room that was offered as well as a write beyond it.
            std::vector<BYTE> buffer(named.length + 4, 0xAA);
            length = small;
            EXPECT_EQ(header->GetAttributeByName(&stream, named.name, &type, buffer.data(), &length),
                      NS_E_SDK_BUFFERTOOSMALL);
            // Even the failing call reports the length needed, so a caller can enlarge its buffer
            // and try again without a separate query.
            EXPECT_EQ(length, named.length);
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xAA; }));
        }
        // Exact and larger buffers: the value, and its own length.
        for (WORD room : {named.length, static_cast<WORD>(named.length + 4)}) {
            std::vector<BYTE> buffer(room, 0xAA);
            length = room;
            EXPECT_EQ(header->GetAttributeByName(&stream, named.name, &type, buffer.data(), &length), S_OK);
            EXPECT_EQ(length, named.length);
            // With room to spare, the byte right behind the value must still hold the pattern: the
            // value is neither padded nor overrun.
            if (room > named.length) {
                EXPECT_EQ(buffer[named.length], 0xAA);
            }
        }
    }
    Value title = attribute(header, u"Title");
    ASSERT_GE(title.bytes.size(), 2u);
    EXPECT_EQ(title.bytes[title.bytes.size() - 2], 0);  // the terminator is part of the value
    EXPECT_EQ(title.bytes[title.bytes.size() - 1], 0);
}

TEST(HeaderInfo, InsaneArgumentsAreRefused) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    OpenHeader open = openWithReader(fixture("taglib-real_example.wma"));
    ASSERT_TRUE(open.header);
    IWMHeaderInfo *header = open.header.get();
    WORD stream = 0, length = 0, otherStream = 1;
    WMT_ATTR_DATATYPE type;
    BYTE buffer[8];
    EXPECT_EQ(header->GetAttributeByName(&stream, u"No/Such/Name", &type, nullptr, &length), ASF_E_NOTFOUND);
    EXPECT_EQ(header->GetAttributeByName(&stream, u"", &type, nullptr, &length), ASF_E_NOTFOUND);
    // Names are matched with regard to case: "title" is not "Title". The next line asks for an
    // existing name on stream 1, which must not fall back to the file's own attribute.
    EXPECT_EQ(header->GetAttributeByName(&stream, u"title", &type, nullptr, &length), ASF_E_NOTFOUND);
    EXPECT_EQ(header->GetAttributeByName(&otherStream, u"Title", &type, nullptr, &length), ASF_E_NOTFOUND);
    EXPECT_EQ(header->GetAttributeByName(nullptr, u"Title", &type, nullptr, &length), E_POINTER);
    EXPECT_EQ(header->GetAttributeByName(&stream, nullptr, &type, nullptr, &length), E_POINTER);
    EXPECT_EQ(header->GetAttributeByName(&stream, u"Title", nullptr, nullptr, &length), E_POINTER);
    // A null value is the regular way to ask for the length, as the calls above do. Null in place
    // of the stream, name, type or length is what gets refused.
    EXPECT_EQ(header->GetAttributeByName(&stream, u"Title", &type, buffer, nullptr), E_POINTER);
    const BYTE value[] = {1, 0, 0, 0};
    EXPECT_EQ(header->SetAttribute(0, u"WM/Track", WMT_TYPE_DWORD, value, 4), E_NOTIMPL);
}

TEST(HeaderInfo, AttributesByIndexMatchThoseByName) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    OpenHeader open = openWithEditor(fixture("mutagen-issue_29.wma"));
    ASSERT_TRUE(open.header);
    WORD count = 0;
    ASSERT_EQ(open.header->GetAttributeCount(0, &count), S_OK);
    // Also keeps the loop below from passing because there was nothing to go through.
    EXPECT_GE(count, 10);
    for (WORD i = 0; i < count; ++i) {
        WORD stream = 0, nameLength = 0, length = 0;
        WMT_ATTR_DATATYPE type;
        ASSERT_EQ(open.header->GetAttributeByIndex(i, &stream, nullptr, &nameLength, &type, nullptr, &length), S_OK);
        std::vector<WCHAR> name(nameLength);
        std::vector<BYTE> bytes(length);
        ASSERT_EQ(open.header->GetAttributeByIndex(i, &stream, name.data(), &nameLength, &type, bytes.data(), &length),
                  S_OK);
        // The name is passed on as a C string, so this relies on the reported name length
        // including the terminator. The lookup finds one value per name, so the fixture must not
        // list a name twice with different values.
        Value byName = attribute(open.header.get(), name.data());
        EXPECT_EQ(byName.result, S_OK);
        EXPECT_EQ(byName.bytes, bytes);
    }
}

// A file this runtime's own writer makes, as the encoder program makes it.
struct WrittenFile {
    std::string path;
    std::vector<int16_t> pcm;  // what went in, 44.1 kHz stereo
};

// Builds a profile with one audio stream, feeds the writer sine tones in 100 ms pieces and returns
// the PCM that went in. Rate and channels describe the coded stream; the input is 44.1 kHz stereo
// whatever they say, so other values make the writer convert. If no codec format is found or
// writing cannot begin, the record is returned early without audio having been written.
WrittenFile writeWithRuntime(const std::string &name, DWORD rate, WORD channels, size_t frames) {
    WrittenFile file{workPath(name), {}};
    for (size_t n = 0; n < frames; ++n) {
        file.pcm.push_back(static_cast<int16_t>(12000 * std::sin(2 * 3.14159265 * 440 * n / 44100)));
        file.pcm.push_back(static_cast<int16_t>(9000 * std::sin(2 * 3.14159265 * 660 * n / 44100)));
    }
    std::vector<BYTE> type = testsupport::findCodecFormat({channels == 2 ? 128000u : 32000u, rate, channels, 0, 1999});
    if (type.empty()) return file;
    ComPtr<IWMProfileManager> manager;
    WMCreateProfileManager(manager.put());
    ComPtr<IWMProfile> profile;
    manager->CreateEmptyProfile(WMT_VER_7_0, profile.put());
    ComPtr<IWMStreamConfig> stream;
    profile->CreateNewStream(WMMEDIATYPE_Audio, stream.put());
    stream->SetStreamNumber(1);
    // The type block holds a WM_MEDIA_TYPE with its wave format directly behind it, hence the
    // offset. The stream takes its rate in bits per second, while the wave format counts bytes.
    stream->SetBitrate(reinterpret_cast<WAVEFORMATEX *>(type.data() + sizeof(WM_MEDIA_TYPE))->nAvgBytesPerSec * 8);
    ComPtr<IWMMediaProps> streamProps;
    stream->QueryInterface(IID_IWMMediaProps, streamProps.putVoid());
    auto *codecType = reinterpret_cast<WM_MEDIA_TYPE *>(type.data());
    // Points the type at the format bytes in this very vector, so the vector has to stay alive and
    // unchanged in size until SetMediaType has read it.
    codecType->pbFormat = type.data() + sizeof(WM_MEDIA_TYPE);
    streamProps->SetMediaType(codecType);
    profile->AddStream(stream.get());

    ComPtr<IWMWriter> writer;
    WMCreateWriter(nullptr, writer.put());
    // The profile comes first, because the inputs follow from its streams. The file name, input
    // format and attributes must all be set before BeginWriting.
    writer->SetProfile(profile.get());
    writer->SetOutputFilename(wide(file.path).c_str());
    ComPtr<IWMInputMediaProps> input;
    writer->GetInputProps(0, input.put());
    // Two 16-bit channels make a 4-byte frame, and 44100 of those are 176400 bytes a second.
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    WM_MEDIA_TYPE pcmType{WMMEDIATYPE_Audio,
                          WMMEDIASUBTYPE_PCM,
                          TRUE,
                          FALSE,
                          4,
                          WMFORMAT_WaveFormatEx,
                          nullptr,
                          sizeof pcm,
                          reinterpret_cast<BYTE *>(&pcm)};
    input->SetMediaType(&pcmType);
    writer->SetInputProps(0, input.get());
    ComPtr<IWMHeaderInfo> header;
    writer->QueryInterface(IID_IWMHeaderInfo, header.putVoid());
    const std::u16string title = u"Written here";
    // The length is in bytes and includes the terminator: 12 characters give 26.
    header->SetAttribute(0, g_wszWMTitle, WMT_TYPE_STRING, reinterpret_cast<const BYTE *>(title.c_str()),
                         static_cast<WORD>((title.size() + 1) * 2));
    const DWORD track = 7;
    header->SetAttribute(0, g_wszWMTrack, WMT_TYPE_DWORD, reinterpret_cast<const BYTE *>(&track), 4);
    if (writer->BeginWriting() != S_OK) return file;
    const size_t piece = 4410;  // 100 ms, as the encoder program's samples come
    QWORD time = 0;
    for (size_t at = 0; at < frames; at += piece) {
        // The last piece is whatever remains. The 89434 frames the test uses are 20 pieces of 4410
        // and one of 1234.
        size_t count = std::min(piece, frames - at);
        ComPtr<INSSBuffer> sample;
        writer->AllocateSample(static_cast<DWORD>(count * 4), sample.put());
        BYTE *bytes = nullptr;
        sample->GetBuffer(&bytes);
        // The samples are interleaved, so frame number at begins at element 2 * at, and each frame
        // takes 4 bytes.
        std::memcpy(bytes, &file.pcm[2 * at], count * 4);
        sample->SetLength(static_cast<DWORD>(count * 4));
        writer->WriteSample(0, time, 0, sample.get());
        // A full piece is exactly 1000000 units, so the times do not drift. Just the short last
        // piece can be rounded down, and no later sample uses the time after it.
        time += count * kUnitsPerSecond / 44100;
    }
    writer->Flush();
    writer->EndWriting();
    return file;
}

// Expects 16-bit interleaved stereo; the caller checks the format before using it.
hostcommon::StereoPcm stereoSamples(const std::vector<uint8_t> &bytes) {
    hostcommon::StereoPcm pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

TEST(WrittenFiles, ComeBackWholeFromTheFirstToTheLastSample) {
    struct Case {
        DWORD rate;
        WORD channels;
    } cases[] = {{44100, 2}, {48000, 2}, {22050, 1}};
    const size_t frames = 2 * 44100 + 1234;  // not a whole number of codec blocks
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch");
        WrittenFile file = writeWithRuntime("written-" + std::to_string(c.rate) + ".wma", c.rate, c.channels, frames);
        Decoded decoded = decodeFile(file.path);
        ASSERT_EQ(decoded.open, S_OK);
        expectPcmType(decoded, c.rate, c.channels, 16);
        // Half the rate is added to round to nearest: 89434 frames at 44100 Hz are 20279818.59
        // units, so 20279819 is expected.
        EXPECT_EQ(decoded.durationAttribute, (frames * kUnitsPerSecond + 22050) / 44100);
        // The input length carried over to the coded rate, again rounded to nearest: 97343 frames
        // at 48000 Hz and 44717 at 22050 Hz. Padding left in by the codec, or audio lost at either
        // end, would change the count.
        const size_t expectedFrames = (frames * c.rate + 22050) / 44100;
        EXPECT_EQ(decoded.pcm.size() / decoded.format.nBlockAlign, expectedFrames);
        EXPECT_TRUE(decoded.contiguous);
        // Sample positions can be compared directly just when rate and channel count are those of
        // the input. The other cases are covered by length, times and tags.
        if (c.rate == 44100 && c.channels == 2) {
            EXPECT_EQ(hostcommon::findLag(file.pcm, stereoSamples(decoded.pcm), 64),
                      0);  // starts at the first sample that went in
        }

        OpenHeader open = openWithEditor(file.path);
        ASSERT_TRUE(open.header);
        EXPECT_EQ(attribute(open.header.get(), g_wszWMTitle).bytes, utf16Value(u"Written here"));
        Value track = attribute(open.header.get(), g_wszWMTrack);
        EXPECT_EQ(track.type, WMT_TYPE_DWORD);
        EXPECT_EQ(track.bytes, numberValue<DWORD>(7));
    }
}

TEST(Lifecycle, CallsOutOfOrderFailCleanly) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    ComPtr<IWMSyncReader> reader;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
    DWORD count = 0;
    ComPtr<IWMOutputMediaProps> props;
    ComPtr<INSSBuffer> sample;
    QWORD time, duration;
    DWORD flags, output;
    WORD stream;
    EXPECT_EQ(reader->GetOutputCount(&count), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->GetOutputProps(0, props.put()), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->GetNextSample(0, sample.put(), &time, &duration, &flags, &output, &stream), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->Close(), NS_E_INVALID_REQUEST);
    // The header interface can be had before a file is open and is the same pointer used after
    // Close and after the second Open below. Its calls follow the state the reader is in at that
    // moment.
    ComPtr<IWMHeaderInfo> header;
    ASSERT_EQ(reader->QueryInterface(IID_IWMHeaderInfo, header.putVoid()), S_OK);
    WORD attributeStream = 0, length = 0;
    WMT_ATTR_DATATYPE type;
    EXPECT_EQ(header->GetAttributeByName(&attributeStream, u"Duration", &type, nullptr, &length), NS_E_INVALID_REQUEST);

    const std::string path = fixture("mutagen-silence-1.wma");
    ASSERT_EQ(reader->Open(wide(path).c_str()), S_OK);
    // A second Open without Close is refused, and the calls that follow show that the file already
    // open stays usable.
    EXPECT_EQ(reader->Open(wide(path).c_str()), NS_E_INVALID_REQUEST);
    // The file has one output, so index 1 is the first one out of range.
    EXPECT_EQ(reader->GetOutputProps(1, props.put()), E_INVALIDARG);
    EXPECT_EQ(reader->GetOutputCount(nullptr), E_POINTER);
    EXPECT_EQ(reader->GetNextSample(0, nullptr, &time, &duration, &flags, &output, &stream), E_POINTER);
    EXPECT_EQ(reader->GetNextSample(77, sample.put(), &time, &duration, &flags, &output, &stream), E_INVALIDARG);
    // The out-parameters other than the sample may be left out.
    EXPECT_EQ(reader->GetNextSample(0, sample.put(), nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(reader->Close(), S_OK);
    EXPECT_EQ(reader->GetOutputCount(&count), NS_E_INVALID_REQUEST);
    EXPECT_EQ(header->GetAttributeByName(&attributeStream, u"Duration", &type, nullptr, &length), NS_E_INVALID_REQUEST);

    // Open again after Close: the file starts over.
    ASSERT_EQ(reader->Open(wide(path).c_str()), S_OK);
    ASSERT_EQ(reader->GetNextSample(0, sample.put(), &time, &duration, &flags, &output, &stream), S_OK);
    // Time zero shows that the position was reset. The first session had already taken a sample,
    // so a reader that kept its place would report a later time.
    EXPECT_EQ(time, 0u);
    EXPECT_EQ(header->GetAttributeByName(&attributeStream, u"Duration", &type, nullptr, &length), S_OK);

    EXPECT_EQ(WMCreateSyncReader(nullptr, 0, nullptr), E_POINTER);
    EXPECT_EQ(WMCreateEditor(nullptr), E_POINTER);
    void *unknown = nullptr;
    EXPECT_EQ(reader->QueryInterface(IID_IWMWriter, &unknown), E_NOINTERFACE);
}

TEST(Lifecycle, AnyFileNameIsAFileName) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    const auto bytes = readBytes(fixture("mutagen-silence-1.wma"));
    // Several of these mean something else to FFmpeg: "-" and "pipe:0" are standard input, and
    // text before a colon is taken as a protocol. The reader has to treat them as plain file
    // names.
    const std::string names[] = {"with space.wma", "Se\xc3\xb1or \xe2\x99\xab.wma", "track:1.wma", "-", "pipe:0",
                                 "http:x.wma"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string path = workPath(name);
        writeBytes(path, bytes);
        Decoded decoded = decodeFile(path);
        EXPECT_EQ(decoded.open, S_OK);
        // 3.712 seconds at 48000 Hz are 178176 frames, and at 4 bytes each that makes 712704.
        EXPECT_EQ(decoded.pcm.size(), 712704u);
        OpenHeader open = openWithEditor(path);
        ASSERT_TRUE(open.header);
        EXPECT_EQ(attribute(open.header.get(), g_wszWMTitle).bytes, utf16Value(u"test"));
    }
    // A relative name, from the working directory.
    char *previous = getcwd(nullptr, 0);
    // workPath puts the directory in front of a name, so the text before a colon is at the very
    // start just in this relative form. That is why the working directory is changed for it.
    ASSERT_EQ(chdir(READER_WORK_DIR), 0);
    EXPECT_EQ(decodeFile("track:1.wma").open, S_OK);
    // The working directory belongs to the whole process, so it is put back before other tests
    // run.
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
}

TEST(Lifecycle, MediaTypeComesBySizeThenData) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    ComPtr<IWMSyncReader> reader;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
    ASSERT_EQ(reader->Open(wide(fixture("mutagen-silence-1.wma")).c_str()), S_OK);
    ComPtr<IWMOutputMediaProps> props;
    ASSERT_EQ(reader->GetOutputProps(0, props.put()), S_OK);
    DWORD size = 0;
    ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    // Exactly the two structures: PCM needs no extra format bytes behind the WAVEFORMATEX.
    EXPECT_EQ(size, sizeof(WM_MEDIA_TYPE) + sizeof(WAVEFORMATEX));
    std::vector<uint8_t> block(size);
    // A separate variable, so that size still holds the full length for the next call whatever the
    // failing one writes back.
    DWORD small = size - 1;
    EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(block.data()), &small), NS_E_SDK_BUFFERTOOSMALL);
    ASSERT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(block.data()), &size), S_OK);
    auto *type = reinterpret_cast<WM_MEDIA_TYPE *>(block.data());
    // The format pointer leads into the caller's own block, not into memory of the reader. The
    // block must therefore not be moved or freed while the type is in use.
    EXPECT_EQ(type->pbFormat, block.data() + sizeof(WM_MEDIA_TYPE));
    EXPECT_EQ(type->cbFormat, sizeof(WAVEFORMATEX));
    // The properties outlive the reader.
    reader.reset();
    EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
}

TEST(Lifecycle, SamplesOutliveTheReader) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    // Declared outside the inner scope so that the reader is released first and the buffer is read
    // afterwards.
    ComPtr<INSSBuffer> kept;
    {
        ComPtr<IWMSyncReader> reader;
        ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
        ASSERT_EQ(reader->Open(wide(fixture("mutagen-silence-1.wma")).c_str()), S_OK);
        ASSERT_EQ(reader->GetNextSample(0, kept.put(), nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
        // A sample still held is never refilled by the next one.
        ComPtr<INSSBuffer> next;
        ASSERT_EQ(reader->GetNextSample(0, next.put(), nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
        EXPECT_NE(next.get(), kept.get());
    }
    BYTE *data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(kept->GetBufferAndLength(&data, &length), S_OK);
    EXPECT_GT(length, 0u);
}

// The reader decodes ahead on a thread of its own: opening, closing and
// releasing it at any point stops that thread cleanly, and the end of the
// samples stays the end.
TEST(Lifecycle, DecodingAheadStopsWheneverTheReaderDoes) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    const std::string path = fixture("mutagen-silence-1.wma");
    // 0, 1 and 3 stop while decoded blocks may still be waiting; with 1000 the loop runs on to the
    // end of a file that has fewer samples.
    for (int samplesRead : {0, 1, 3, 1000}) {
        SCOPED_TRACE(samplesRead);
        // Without Close, stopping the thread is left to the release of the last reference when the
        // pointer goes out of scope.
        for (bool close : {true, false}) {
            ComPtr<IWMSyncReader> reader;
            ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
            ASSERT_EQ(reader->Open(wide(path).c_str()), S_OK);
            HRESULT last = S_OK;
            for (int i = 0; i < samplesRead && last == S_OK; ++i) {
                ComPtr<INSSBuffer> sample;
                last = reader->GetNextSample(0, sample.put(), nullptr, nullptr, nullptr, nullptr, nullptr);
            }
            if (last != S_OK) {
                EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
                ComPtr<INSSBuffer> sample;
                // Asking again after the end must give the same code and no buffer, not an error
                // of another kind or a restart.
                EXPECT_EQ(reader->GetNextSample(0, sample.put(), nullptr, nullptr, nullptr, nullptr, nullptr),
                          NS_E_NO_MORE_SAMPLES);
                EXPECT_EQ(sample.get(), nullptr);
            }
            if (close) {
                EXPECT_EQ(reader->Close(), S_OK);
            }
        }
    }
    // Many readers of one file at once each give the whole file.
    const size_t whole = decodeFile(path).pcm.size();
    // All eight are opened before the first is drained, so that they are alive together, each with
    // its own position in the file.
    std::vector<ComPtr<IWMSyncReader>> readers(8);
    for (auto &reader : readers) {
        ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
        ASSERT_EQ(reader->Open(wide(path).c_str()), S_OK);
    }
    for (auto &reader : readers) {
        size_t bytes = 0;
        for (;;) {
            ComPtr<INSSBuffer> sample;
            if (reader->GetNextSample(0, sample.put(), nullptr, nullptr, nullptr, nullptr, nullptr) != S_OK) break;
            BYTE *data = nullptr;
            DWORD length = 0;
            sample->GetBufferAndLength(&data, &length);
            bytes += length;
        }
        EXPECT_EQ(bytes, whole);
    }
}

// A caller faster than the decoder makes the reader give up decoding ahead
// a few hundred blocks in and decode on the caller's thread: the samples go
// on from where the thread stopped, nothing lost or repeated.
TEST(Lifecycle, FastCallerGetsEveryBlockAcrossTheChangeOfThread) {
    std::string path = workPath("twenty-seconds.wma");
    ASSERT_TRUE(makeWithFFmpeg(
        "-f lavfi -i sine=frequency=997:sample_rate=44100:duration=20 -ac 2 -c:a wmav2 -b:a 128k", path));
    Decoded decoded = decodeFile(path);
    EXPECT_GT(decoded.samples, 300);  // beyond the point of the change
    // decodeFile does little between calls, which makes it the fast caller. A block lost or
    // repeated at the change would upset the frame count and the comparison with FFmpeg, and the
    // times as well.
    expectLikeFFmpeg(path, decoded);
}

// Opening what is not a readable WMA file fails cleanly, by either object.
TEST(Malformed, NamesThatAreNotFilesFailToOpen) {
    std::string empty = workPath("empty.wma");
    writeBytes(empty, {});
    // The fixed seed makes the noise the same in each run, so a failure can be repeated.
    std::mt19937 random(1);
    std::vector<uint8_t> noise(65536);
    for (auto &b : noise) b = static_cast<uint8_t>(random());
    std::string garbage = workPath("garbage.wma");
    writeBytes(garbage, noise);
    std::string text = workPath("text.wma");
    writeBytes(text, std::vector<uint8_t>(1000, 'a'));
    // An empty name, a missing file, a file of no bytes, noise, plain text and a directory. They
    // may fail for different reasons, so the loop accepts any failure code.
    const std::string names[] = {"", workPath("missing.wma"), empty, garbage, text, READER_WORK_DIR};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        ComPtr<IWMSyncReader> reader;
        ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
        EXPECT_TRUE(FAILED(reader->Open(wide(name).c_str())));
        ComPtr<IWMMetadataEditor> editor;
        ASSERT_EQ(WMCreateEditor(editor.put()), S_OK);
        EXPECT_TRUE(FAILED(editor->Open(wide(name).c_str())));
    }
    ComPtr<IWMSyncReader> reader;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
    EXPECT_EQ(reader->Open(nullptr), E_POINTER);
}

// Half a surrogate pair has no UTF-8 form, so such a name is refused, as the
// writer refuses it: never taken for a name with a stand-in character in its
// place, which may be another file.
TEST(Malformed, NamesWithHalfASurrogatePairAreRefused) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    const auto bytes = readBytes(fixture("mutagen-silence-1.wma"));
    // Puts real, readable files under the names that a lenient conversion would produce, with a
    // question mark or U+FFFD in place of the half pair. If the name were converted that way, the
    // open would succeed and the test would notice.
    for (const char *standIn : {"half?.wma", "half\xef\xbf\xbd.wma"}) writeBytes(workPath(standIn), bytes);
    // The first and last values of the high and the low surrogate range. Each is followed by an
    // ordinary character, so it has no partner.
    for (char16_t half : {u'\xD800', u'\xDBFF', u'\xDC00', u'\xDFFF'}) {
        const std::u16string name = wide(workPath("half")) + half + u".wma";
        SCOPED_TRACE(static_cast<int>(half));
        ComPtr<IWMSyncReader> reader;
        ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
        EXPECT_EQ(reader->Open(name.c_str()), E_INVALIDARG);
        ComPtr<IWMMetadataEditor> editor;
        ASSERT_EQ(WMCreateEditor(editor.put()), S_OK);
        EXPECT_EQ(editor->Open(name.c_str()), E_INVALIDARG);
    }
    // A whole pair is a character like any other.
    const std::string clef = workPath("clef \xf0\x9d\x84\x9e.wma");
    writeBytes(clef, bytes);
    EXPECT_EQ(decodeFile(clef).open, S_OK);
}

// A FIFO, a device or a link to one is refused at once, like a missing
// file, by the reader and the editor alike: opening a FIFO for reading
// waits for a writer that may never come, a device never ends.
TEST(Malformed, NamesThatAreNotRegularFilesAreRefusedAtOnce) {
    // Leftovers of an earlier run are removed first, because mkfifo and symlink fail when the name
    // exists.
    const std::string fifo = workPath("fifo.wma"), link = workPath("to-fifo.wma");
    ::unlink(fifo.c_str());
    ::unlink(link.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string &name : {fifo, link, std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        // Set up before either object tries to open the name, so that a blocked open cannot hang
        // the whole test run. stop() tells afterwards whether an open had been waiting.
        testsupport::FifoRelease release(fifo, std::chrono::seconds(5));
        ComPtr<IWMSyncReader> reader;
        ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
        EXPECT_EQ(reader->Open(wide(name).c_str()), NS_E_FILE_OPEN_FAILED);
        ComPtr<IWMMetadataEditor> editor;
        ASSERT_EQ(WMCreateEditor(editor.put()), S_OK);
        EXPECT_EQ(editor->Open(wide(name).c_str()), NS_E_FILE_OPEN_FAILED);
        EXPECT_FALSE(release.stop()) << "an open waited on the FIFO";
    }
    // A link to a real file is that file.
    const std::string toFile = workPath("to-file.wma");
    ::unlink(toFile.c_str());
    // The link's target is taken relative to the directory the link is in, so the fixture path has
    // to be absolute for this to resolve.
    ASSERT_EQ(::symlink(fixture("mutagen-silence-1.wma").c_str(), toFile.c_str()), 0);
    EXPECT_EQ(decodeFile(toFile).open, S_OK);
}

// Whatever a damaged file holds: a failed open, or samples that end and
// attributes that read; never a crash, a hang or a giant allocation.
void expectCleanHandling(const std::string &path) {
    // The reader and the editor are tried separately, as one may accept a file that the other
    // refuses. A refusal by either is a valid outcome, so the further checks run just on what did
    // open.
    Decoded decoded = decodeFile(path);
    if (SUCCEEDED(decoded.open)) {
        EXPECT_LT(decoded.samples, kSampleLimit);
        // Together with the line above this shows that the samples ended with a failure code and
        // not by reaching the limit.
        EXPECT_TRUE(FAILED(decoded.end));
    }
    OpenHeader open = openWithEditor(path);
    if (!open.header) return;
    WORD count = 0;
    ASSERT_EQ(open.header->GetAttributeCount(0, &count), S_OK);
    for (WORD i = 0; i < count; ++i) {
        WORD stream = 0, nameLength = 0, length = 0;
        WMT_ATTR_DATATYPE type;
        EXPECT_EQ(open.header->GetAttributeByIndex(i, &stream, nullptr, &nameLength, &type, nullptr, &length), S_OK);
        // Then the name and the value themselves, empty ones included.
        std::vector<WCHAR> name(nameLength + 1u);
        // One byte more than needed, so data() is not null for a value of length zero. A null
        // pointer would turn the call into another question about the length.
        std::vector<BYTE> value(length + 1u);
        EXPECT_EQ(open.header->GetAttributeByIndex(i, &stream, name.data(), &nameLength, &type, value.data(), &length),
                  S_OK);
    }
    // The results do not matter here, since damage may have removed any of these. The lookups just
    // have to return.
    for (const WCHAR *name : {g_wszWMTitle, g_wszWMAuthor, g_wszWMTrack, g_wszWMTrackNumber, g_wszWMDuration})
        attribute(open.header.get(), name);
}

TEST(Malformed, TruncatedFilesEndCleanly) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    for (const char *name : {"taglib-real_example.wma", "mutagen-silence-1.wma", "taglib-lossless.wma"}) {
        auto original = readBytes(fixture(name));
        auto objects = headerObjects(original);
        size_t header = objects.empty() ? 0 : std::prev(objects.end())->second;
        // Cuts within the first GUID, on either side of the 30-byte start of the header, around
        // objects inside it and in the data. The last one loses a single byte.
        const size_t cuts[] = {
            1, 16, 29, 30, 31, 100, header / 2, header, header + 60, original.size() / 2, original.size() - 1};
        for (size_t cut : cuts) {
            SCOPED_TRACE(testing::Message() << name << " cut at " << cut);
            std::string path = workPath("truncated.wma");
            // The cut is limited to the file's length because one computed from an offset could
            // lie beyond it, which would make the range invalid.
            writeBytes(path, std::vector<uint8_t>(original.begin(), original.begin() + std::min(cut, original.size())));
            expectCleanHandling(path);
        }
    }
}

struct Damage {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The offsets
    // come from the undamaged file and stay right because each entry overwrites bytes without
    // moving others.
    void (*apply)(std::vector<uint8_t> &file, const std::multimap<std::string, size_t> &objects);
};

// Zero can stand for "not found" because the objects recorded start at offset 30 or later. Where a
// file lacks the object, the damage is skipped and the file is tested as it is.
size_t at(const std::multimap<std::string, size_t> &objects, const std::string &guid) {
    auto found = objects.find(guid);
    return found == objects.end() ? 0 : found->second;
}

const Damage kDamages[] = {
    {"header size beyond the file", [](auto &f, auto &) { put64(f, 16, ~0ull); }},
    {"header size too small", [](auto &f, auto &) { put64(f, 16, 10); }},
    {"header object count huge",
     [](auto &f, auto &) {
         // The object count is a 32-bit number at offset 24, so its two halves are filled one
         // after the other.
         put16(f, 24, 0xFFFF);
         put16(f, 26, 0xFFFF);
     }},
    {"object size zero", [](auto &f, auto &) { put64(f, 30 + 16, 0); }},
    {"object size huge", [](auto &f, auto &) { put64(f, 30 + 16, 0x7FFFFFFFFFFFFFFFull); }},
    {"title length huge",
     [](auto &f, auto &o) {
         // Offset 24 is the first field behind GUID and size: here the title's length, the first
         // of the five text lengths.
         if (size_t p = at(o, kContentDescription)) put16(f, p + 24, 0xFFFF);
     }},
    {"all text lengths huge",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kContentDescription))
             for (int i = 0; i < 5; ++i) put16(f, p + 24 + 2 * i, 0xFFFF);
     }},
    {"descriptor count huge",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kExtendedContent)) put16(f, p + 24, 0xFFFF);
     }},
    {"descriptor name length huge",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kExtendedContent)) put16(f, p + 26, 0xFFFF);
     }},
    {"descriptor value length huge",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kExtendedContent)) {
             // The first descriptor starts at offset 26 with the length of its name, and the name
             // follows at 28. Behind it come a 16-bit type and the 16-bit length of the value, so
             // with a 12-byte name the value's length is at 28 + 12 + 2 = 42.
             size_t nameLength = f[p + 26] | f[p + 27] << 8;
             put16(f, p + 28 + nameLength + 2, 0xFFFF);
         }
     }},
    {"descriptor value empty",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kExtendedContent)) {
             size_t nameLength = f[p + 26] | f[p + 27] << 8;
             put16(f, p + 28 + nameLength + 2, 0);
         }
     }},
    {"descriptor type unknown",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kExtendedContent)) {
             size_t nameLength = f[p + 26] | f[p + 27] << 8;
             put16(f, p + 28 + nameLength, 0x7777);
         }
     }},
    {"file properties size huge",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kFileProperties)) put64(f, p + 16, ~0ull);
     }},
    {"play duration huge",
     [](auto &f, auto &o) {
         // The play duration follows the file's GUID, its size, its creation date and the packet
         // count: 24 + 16 + 8 + 8 + 8 = 64.
         if (size_t p = at(o, kFileProperties)) put64(f, p + 64, ~0ull);
     }},
    {"stream format length huge",
     [](auto &f, auto &o) {
         // Fills the low half of the 32-bit length of the format data, which makes it claim at
         // least 65535 bytes.
         if (size_t p = at(o, kStreamProperties)) put16(f, p + 64, 0xFFFF);
     }},
    {"no channels",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kStreamProperties)) put16(f, p + 78 + 2, 0);
     }},
    {"rate zero",
     [](auto &f, auto &o) {
         // Eight zero bytes from offset 4 of the format clear the sample rate and the average
         // bytes per second behind it, so neither can be worked out from the other.
         if (size_t p = at(o, kStreamProperties)) put64(f, p + 78 + 4, 0);
     }},
    {"block align zero",
     [](auto &f, auto &o) {
         if (size_t p = at(o, kStreamProperties)) put16(f, p + 78 + 12, 0);
     }},
    {"data scrambled",
     [](auto &f, auto &o) {
         std::mt19937 random(5);
         size_t start = std::prev(o.end())->second + 200;
         // Replaces one byte in seven and leaves the rest, so the structure is partly intact and
         // the damage gets further than it would in pure noise. The fixed seed keeps it the same
         // in each run.
         for (size_t i = start; i < f.size(); i += 7) f[i] = static_cast<uint8_t>(random());
     }},
};

TEST(Malformed, EntryCountsBeyondTheirObjectsCostNothing) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    // Thousands of tiny extended content descriptions, each claiming 65535
    // entries: read as a stream past each object's end they would make
    // hundreds of millions of empty attributes.
    auto bytes = readBytes(fixture("taglib-real_example.wma"));
    std::vector<uint8_t> tiny(kExtendedContent.begin(), kExtendedContent.end());
    // 26 bytes are the smallest such object: GUID, size and a 16-bit count, with no entries behind
    // it. Together the 2000 copies claim about 131 million entries in 52000 bytes.
    tiny.resize(26, 0);
    put64(tiny, 16, 26);
    put16(tiny, 24, 0xFFFF);
    const int copies = 2000;
    std::vector<uint8_t> inserted;
    for (int i = 0; i < copies; ++i) inserted.insert(inserted.end(), tiny.begin(), tiny.end());
    // Placed ahead of the first real object, so a parser has to get past all the copies to reach
    // the genuine tags.
    bytes.insert(bytes.begin() + 30, inserted.begin(), inserted.end());
    uint64_t headerSize = 0;
    for (int i = 7; i >= 0; --i) headerSize = headerSize << 8 | bytes[16 + i];
    // Header size and object count must both include the copies. Otherwise a parser could stop
    // early for that reason, and the counts inside the objects would not be put to the test.
    put64(bytes, 16, headerSize + inserted.size());
    uint32_t objects = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | static_cast<uint32_t>(bytes[27]) << 24;
    objects += copies;
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<uint8_t>(objects >> (8 * i));
    std::string path = workPath("many-descriptions.wma");
    writeBytes(path, bytes);

    OpenHeader open = openWithEditor(path);
    ASSERT_TRUE(open.header);
    WORD count = 0;
    ASSERT_EQ(open.header->GetAttributeCount(0, &count), S_OK);
    // Just the file's real attributes may remain. The title checked next shows that the objects
    // behind the copies were still read.
    EXPECT_LT(count, 100);
    EXPECT_EQ(attribute(open.header.get(), g_wszWMTitle).bytes, utf16Value(u"Wake Up, Get Up, Get Out There"));
    // FFmpeg would take the counts on trust too: the reader refuses the file.
    EXPECT_EQ(decodeFile(path).open, NS_E_INVALID_INPUT_FORMAT);
}

TEST(Malformed, RatesAndSampleSizesNoStreamHasAreRefusedAtOpen) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    // A few bytes of the audio stream's format changed: the lossless and
    // Pro decoders take the declared rate on trust, and the reader handed
    // out 1.14 GHz as its output's rate. Each patch is in the WAVEFORMATEX
    // of the stream properties, in a copy of every fixture.
    struct Patch {
        const char *what;
        // 4 is where the sample rate lies and 14 the bits per sample.
        size_t offset;  // within the WAVEFORMATEX
        int bytes;
        uint32_t value;
    };
    const Patch patches[] = {
        {"rate 1.14 GHz", 4, 4, 0x44000000}, {"rate 4 GHz", 4, 4, 0xFFFFFFFF},       {"rate 384001 Hz", 4, 4, 384001},
        {"rate 999 Hz", 4, 4, 999},          {"65535 bits a sample", 14, 2, 0xFFFF}, {"40 bits a sample", 14, 2, 40},
    };
    testsupport::TempDir dir("reader-rates");
    ASSERT_TRUE(dir.made());
    ASSERT_FALSE(fixtureFiles().empty()) << "no fixtures in " << TEST_FIXTURES_WMA;
    for (const std::string &name : fixtureFiles()) {
        const auto original = readBytes(fixture(name));
        ASSERT_FALSE(original.empty()) << fixture(name);
        const auto objects = headerObjects(original);
        auto stream = objects.find(kStreamProperties);
        ASSERT_NE(stream, objects.end()) << name;
        const size_t format = stream->second + 78;
        for (const Patch &patch : patches) {
            SCOPED_TRACE(testing::Message() << name << ": " << patch.what);
            // Starts from the unpatched bytes each time, so that exactly one value is wrong and a
            // refusal can be put down to it.
            auto bytes = original;
            // Writes the value low byte first over its 4 or 2 bytes: 384001 becomes 01 DC 05 00.
            for (int i = 0; i < patch.bytes; ++i)
                bytes[format + patch.offset + i] = static_cast<uint8_t>(patch.value >> (8 * i));
            const std::string path = dir.path("patched.wma");
            writeBytes(path, bytes);
            ComPtr<IWMSyncReader> reader;
            ASSERT_EQ(WMCreateSyncReader(nullptr, 0, reader.put()), S_OK);
            // The refusal has to come from Open itself and with this code, before a caller could
            // read the bad rate from the output's type.
            EXPECT_EQ(reader->Open(wide(path).c_str()), NS_E_INVALID_INPUT_FORMAT);
        }
    }
}

TEST(Malformed, DamagedHeadersAndDataEndCleanly) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(TEST_FIXTURES_WMA));
    // Both description objects, a picture, and metadata objects in the
    // header extension.
    for (const char *name : {"taglib-real_example.wma", "tinytag-multiple_values_images.wma"}) {
        auto original = readBytes(fixture(name));
        auto objects = headerObjects(original);
        ASSERT_FALSE(objects.empty());
        for (const Damage &damage : kDamages) {
            SCOPED_TRACE(testing::Message() << name << ": " << damage.what);
            // A fresh copy for each entry, so damages do not pile up, while the offsets come from
            // the undamaged original.
            auto bytes = original;
            damage.apply(bytes, objects);
            std::string path = workPath("damaged.wma");
            writeBytes(path, bytes);
            expectCleanHandling(path);
        }
    }
}

}  // namespace
