// The profile search against a fake codec list: which format is chosen, what
// the built profile holds, and how each failure is answered.
#include "encoder/audio_profile.h"
#include "fake_runtime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using fakes::CodecList;
using fakes::Format;

// Format tag, bits per second, sample rate and channels. Its 128000 bit/s are the 16000 bytes per
// second that most formats below are given.
const encoder::AudioProfileRequest kWanted{0x0161, 128000, 44100, 2};

// Tag, sample rate and channels keep the defaults of the fake Format. The tests rely on these
// defaults matching kWanted, so changing them there breaks the choices expected here.
Format wma(DWORD bytesPerSecond, WORD blockAlign, std::vector<BYTE> extra = {1, 2, 3, 4}) {
    Format f;
    f.bytesPerSecond = bytesPerSecond;
    f.blockAlign = blockAlign;
    f.extra = std::move(extra);
    return f;
}

// Works on its own copy, so a changed format can be written inline in a table. A lambda passed
// here must not capture anything, or it would not convert to the function pointer.
Format with(Format f, void (*change)(Format &)) {
    change(f);
    return f;
}

class AudioProfileTest : public ::testing::Test {
protected:
    void SetUp() override { fakes::resetWorlds(); }
    // Runs after the test body's ComPtr variables are gone, so whatever is still counted here was
    // leaked by the code under test or by a fake.
    void TearDown() override { EXPECT_EQ(fakes::liveObjects, 0) << "an object was not released"; }

    HRESULT Build(const CodecList &codecs, ComPtr<IWMProfile> &profile,
                  const encoder::AudioProfileRequest &wanted = kWanted) {
        // Replaces only the codec list; a failure that a test has set in the profile world
        // beforehand stays in force.
        fakes::profileWorld.codecs = codecs;
        return encoder::buildAudioProfile(&wanted, profile.put(), fakes::CreateProfileManager);
    }
    // The one stream of a built profile.
    static fakes::StreamConfig *StreamOf(const ComPtr<IWMProfile> &profile) {
        // The cast holds because Build passes the fake profile manager, so profiles made through
        // it are fakes::Profile objects.
        auto *p = static_cast<fakes::Profile *>(profile.get());
        EXPECT_EQ(p->streams.size(), 1u);
        return p->streams.empty() ? nullptr : static_cast<fakes::StreamConfig *>(p->streams[0].get());
    }
    static WAVEFORMATEX ChosenFormat(const ComPtr<IWMProfile> &profile) {
        // Starts zeroed, so a missing stream or wave format shows up as a failed comparison and
        // not as a crash.
        WAVEFORMATEX wave{};
        fakes::StreamConfig *stream = StreamOf(profile);
        if (stream && stream->mediaType.waveFormat()) wave = *stream->mediaType.waveFormat();
        return wave;
    }
};

// The block align doubles as the mark of the chosen format: in each case the expected one has a
// value that none of its rivals shares.
struct ChoiceCase {
    const char *what;
    DWORD bitrate;  // asked for; the formats below are mostly 128000 bit/s
    CodecList codecs;
    WORD chosenBlockAlign;  // 0: nothing matches
};

TEST_F(AudioProfileTest, ChoosesTheBestMatchingFormat) {
    // The difference must stay below 250 bit/s on either side. 16000 bytes/s are 128000 bit/s: 249
    // away from 127751 passes, 250 away from 127750 does not. In the case with rivals, 16001 and
    // 15937 bytes/s are 257 and 255 away from 127751, so their larger block align of 900 does not
    // help them.
    const ChoiceCase cases[] = {
        {"format 249 bit/s above the request", 127751, {{wma(16000, 100)}}, 100},
        {"format 250 bit/s above the request", 127750, {{wma(16000, 100)}}, 0},
        {"format 249 bit/s below the request", 128249, {{wma(16000, 100)}}, 100},
        {"format 250 bit/s below the request", 128250, {{wma(16000, 100)}}, 0},
        {"only the near one of two", 127751, {{wma(16001, 900), wma(16000, 100), wma(15937, 900)}}, 100},
        {"larger block align wins when first", 128000, {{wma(16000, 900), wma(16000, 300)}}, 900},
        {"larger block align wins when last", 128000, {{wma(16000, 300), wma(16000, 900)}}, 900},
        {"larger block align wins across codecs", 128000, {{wma(16000, 300)}, {}, {wma(16000, 900)}}, 900},
        {"another tag is passed over",
         128000,
         {{with(wma(16000, 900), [](Format &f) { f.tag = 0x0162; }), wma(16000, 300)}},
         300},
        {"another rate is passed over",
         128000,
         {{with(wma(16000, 900), [](Format &f) { f.sampleRate = 48000; }), wma(16000, 300)}},
         300},
        {"another channel count is passed over",
         128000,
         {{with(wma(16000, 900), [](Format &f) { f.channels = 1; }), wma(16000, 300)}},
         300},
        {"only another tag", 128000, {{with(wma(16000, 900), [](Format &f) { f.tag = 0x0162; })}}, 0},
        {"no codecs", 128000, {}, 0},
        {"codecs without formats", 128000, {{}, {}}, 0},
        {"nothing near the bitrate", 128000, {{wma(8000, 300), wma(24000, 300)}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so each case has to clear the worlds itself.
        fakes::resetWorlds();
        ComPtr<IWMProfile> profile;
        encoder::AudioProfileRequest wanted = kWanted;
        wanted.bitrate = c.bitrate;
        HRESULT hr = Build(c.codecs, profile, wanted);
        if (c.chosenBlockAlign == 0) {
            EXPECT_EQ(hr, NS_E_AUDIO_CODEC_NOT_INSTALLED);
            EXPECT_FALSE(profile);
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(ChosenFormat(profile).nBlockAlign, c.chosenBlockAlign);
        }
        // The ComPtr is still in scope here and would keep the profile alive, so it is released
        // before the objects are counted.
        profile.reset();
        EXPECT_EQ(fakes::liveObjects, 0);
    }
}

TEST_F(AudioProfileTest, OfEqualBlockAlignsTheLaterOneWins) {
    ComPtr<IWMProfile> profile;
    // Three formats share block align 500, and their 128000, 128080 and 127920 bit/s are all near
    // enough. The third, in the second codec, replaces the earlier two; the last one, with 400,
    // does not replace it. The single extra byte shows which format was taken.
    ASSERT_EQ(
        Build({{wma(16000, 500, {1}), wma(16010, 500, {2})}, {wma(15990, 500, {3}), wma(16000, 400, {4})}}, profile),
        S_OK);
    EXPECT_EQ(ChosenFormat(profile).nAvgBytesPerSec, 15990u);
    EXPECT_EQ(StreamOf(profile)->mediaType.format().back(), 3);
}

TEST_F(AudioProfileTest, BuiltProfileHoldsOneStreamDescribingTheChosenFormat) {
    ComPtr<IWMProfile> profile;
    ASSERT_EQ(Build({{wma(16002, 2973, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0})}}, profile), S_OK);
    auto *p = static_cast<fakes::Profile *>(profile.get());
    EXPECT_EQ(p->version, WMT_VER_7_0);
    EXPECT_EQ(p->name, u"Custom Profile");
    fakes::StreamConfig *stream = StreamOf(profile);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->number, 1);
    EXPECT_EQ(stream->name, u"Audio Stream");
    EXPECT_EQ(stream->connection, u"Audio");
    // 16002 bytes/s x 8 is 128016, only 16 above the request and therefore accepted.
    EXPECT_EQ(stream->bitrate, 128016u) << "the format's own bitrate, not the one asked for";

    const WM_MEDIA_TYPE &type = stream->mediaType.type();
    EXPECT_TRUE(type.majortype == WMMEDIATYPE_Audio);
    GUID wmaSubtype = WMMEDIASUBTYPE_PCM;
    // The audio subtypes differ from the PCM one only in the first field, which holds the format
    // tag.
    wmaSubtype.Data1 = 0x0161;
    EXPECT_TRUE(type.subtype == wmaSubtype);
    EXPECT_EQ(type.bFixedSizeSamples, TRUE);
    EXPECT_EQ(type.bTemporalCompression, FALSE);
    EXPECT_EQ(type.lSampleSize, 2973u);
    EXPECT_TRUE(type.formattype == WMFORMAT_WaveFormatEx);
    EXPECT_EQ(type.pUnk, nullptr);
    // The block is the 18-byte WAVEFORMATEX followed by the codec's 10 extra bytes, so the extra
    // bytes sit at 18 to 27, checked below at both ends.
    EXPECT_EQ(type.cbFormat, 18u + 10u);
    const std::vector<BYTE> &block = stream->mediaType.format();
    ASSERT_EQ(block.size(), 28u);
    EXPECT_EQ(block[18], 9);
    EXPECT_EQ(block[27], 0);
}

TEST_F(AudioProfileTest, CallsTheRuntimeInOrder) {
    ComPtr<IWMProfile> profile;
    ASSERT_EQ(Build({{wma(16000, 100)}}, profile), S_OK);
    // With one codec holding one format, each search call appears once. GetMediaType comes twice,
    // first for the size of the buffer and then for its contents.
    const std::vector<std::string> expected = {
        "WMCreateProfileManager", "CreateEmptyProfile",  "SetName",         "QueryInterface(IWMCodecInfo)",
        "GetCodecInfoCount",      "GetCodecFormatCount", "GetCodecFormat",  "GetMediaType(size)",
        "GetMediaType(data)",     "CreateNewStream",     "SetStreamNumber", "SetStreamName",
        "SetConnectionName",      "SetBitrate",          "SetMediaType",    "AddStream"};
    EXPECT_EQ(fakes::profileWorld.log, expected);
}

TEST_F(AudioProfileTest, FormatNotDescribedByWaveFormatEndsTheSearch) {
    Format other = with(wma(16000, 100), [](Format &f) { f.waveFormat = false; });
    // The search does not stop at a match, as a later format may have a larger block align. It
    // therefore meets the undescribed format in all three lists, and an earlier match does not
    // save the build.
    const CodecList lists[] = {
        {{other, wma(16000, 300)}},
        {{wma(16000, 300), other}},  // even after a match
        {{wma(16000, 300)}, {other}},
    };
    for (const auto &codecs : lists) {
        fakes::resetWorlds();
        ComPtr<IWMProfile> profile;
        EXPECT_EQ(Build(codecs, profile), E_FAIL);
        EXPECT_FALSE(profile);
    }
}

TEST_F(AudioProfileTest, FailingRuntimeCallEndsTheBuildWithItsResult) {
    // Compared for equality below: the build must pass on the runtime's own code and not put a
    // general one in its place.
    const HRESULT kRefused = static_cast<HRESULT>(0xC00D0FFF);
    const char *calls[] = {
        "WMCreateProfileManager", "CreateEmptyProfile",  "SetName",         "QueryInterface(IWMCodecInfo)",
        "GetCodecInfoCount",      "GetCodecFormatCount", "GetCodecFormat",  "GetMediaType(size)",
        "GetMediaType(data)",     "CreateNewStream",     "SetStreamNumber", "SetStreamName",
        "SetConnectionName",      "SetBitrate",          "SetMediaType",    "AddStream"};
    // The same sequence as in CallsTheRuntimeInOrder; a step added to the build belongs in both
    // lists.
    for (const char *call : calls) {
        SCOPED_TRACE(call);
        fakes::resetWorlds();
        // Has to follow resetWorlds, which would clear it again.
        fakes::profileWorld.failure = {call, kRefused};
        ComPtr<IWMProfile> profile;
        EXPECT_EQ(Build({{wma(16000, 100)}}, profile), kRefused);
        EXPECT_FALSE(profile);
        EXPECT_EQ(fakes::profileWorld.log.back(), call) << "nothing is called after the failure";
        EXPECT_EQ(fakes::liveObjects, 0);
    }
}

TEST_F(AudioProfileTest, SuccessCodesOtherThanOkAreNotFailures) {
    // The build accepts any success code, unlike the writer setup in the encoder run, where
    // S_FALSE counts as a failure.
    fakes::profileWorld.failure = {"SetBitrate", S_FALSE};
    ComPtr<IWMProfile> profile;
    EXPECT_TRUE(SUCCEEDED(Build({{wma(16000, 100)}}, profile)));
    EXPECT_TRUE(profile);
}

TEST_F(AudioProfileTest, MissingArgumentsAreRefusedBeforeAnyRuntimeCall) {
    ComPtr<IWMProfile> profile;
    // A marker that is compared but never dereferenced: it shows that a refused call leaves the
    // caller's output pointer alone.
    IWMProfile *untouched = reinterpret_cast<IWMProfile *>(0x1234);
    EXPECT_EQ(encoder::buildAudioProfile(nullptr, &untouched, fakes::CreateProfileManager), E_INVALIDARG);
    EXPECT_EQ(untouched, reinterpret_cast<IWMProfile *>(0x1234));
    EXPECT_EQ(encoder::buildAudioProfile(&kWanted, nullptr, fakes::CreateProfileManager), E_INVALIDARG);
    EXPECT_EQ(encoder::buildAudioProfile(&kWanted, profile.put(), nullptr), E_INVALIDARG);
    EXPECT_TRUE(fakes::profileWorld.log.empty());
}

TEST_F(AudioProfileTest, BitrateDifferenceIsTakenInThirtyTwoBits) {
    // 0x20000000 bytes/s x 8 wraps to 0: it matches a request of 100 bit/s
    // just as the 32-bit difference says, and it must not crash or overflow.
    ComPtr<IWMProfile> profile;
    encoder::AudioProfileRequest wanted{0x0161, 100, 44100, 2};
    EXPECT_EQ(Build({{wma(0x20000000, 100)}}, profile, wanted), S_OK);
}

}  // namespace
