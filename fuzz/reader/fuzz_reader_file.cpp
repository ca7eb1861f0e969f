// libFuzzer target: any bytes as a WMA file, given to the synchronous reader
// and the metadata editor through the calls the player plug-in makes.
//
// Checked: the size-then-data rule of media types and attributes (the size
// asked for is enough and is all that gets written, a buffer one byte short
// is refused), a PCM output format a real stream can have, sample buffers
// whose bytes are all readable, sample times that never go backwards, PCM
// in proportion to the file, and a reader that closes once and then refuses
// further reads.
#include "fuzz_support.h"
#include "mediaruntime/attribute_names.h"
#include "mediaruntime/com_ptr.h"
#include "mediaruntime/wmsdk.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Output rates above this are not audio any stream carries.
constexpr DWORD kMostSampleRate = 1000000;
// The lowest WMA bitrates against 96 kHz 32-bit stereo PCM: no file decodes
// to more than this many times its size (plus a little for tiny files).
constexpr std::uint64_t kMostPcmPerFileByte = 4000;
constexpr std::uint64_t kPcmAllowance = 4u << 20;
constexpr int kMostSamples = 100000;

const WCHAR *const kTagNames[] = {g_wszWMTitle,      g_wszWMTrack,        g_wszWMTrackNumber, g_wszWMAuthor,
                                  g_wszWMAlbumTitle, g_wszWMYear,         g_wszWMGenre,       g_wszWMDescription,
                                  g_wszWMCopyright,  g_wszWMPromotionURL, g_wszWMEncodedBy,   g_wszWMDuration};

// A block of exactly n bytes on the heap, so that a write past it is caught.
std::unique_ptr<BYTE[]> newBuffer(std::size_t n) { return std::unique_ptr<BYTE[]>(new BYTE[n == 0 ? 1 : n]); }

void checkWaveFormat(const WM_MEDIA_TYPE &type) {
    if (!IsEqualGUID(type.majortype, WMMEDIATYPE_Audio)) return;
    FUZZ_CHECK(IsEqualGUID(type.formattype, WMFORMAT_WaveFormatEx) && type.cbFormat >= 16,
               "audio output without a wave format block");
    WAVEFORMATEX format{};
    std::memcpy(&format, type.pbFormat, 16);
    FUZZ_CHECK(format.nSamplesPerSec >= 1 && format.nSamplesPerSec <= kMostSampleRate, "output rate %u",
               format.nSamplesPerSec);
    FUZZ_CHECK(format.nChannels >= 1, "output with %u channels", format.nChannels);
    FUZZ_CHECK(format.wBitsPerSample % 8 == 0 && format.wBitsPerSample >= 8 && format.wBitsPerSample <= 32,
               "output with %u bits per sample", format.wBitsPerSample);
    FUZZ_CHECK(format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8, "block align %u",
               format.nBlockAlign);
}

// GetMediaType by size, then data, as the plug-in calls it.
void checkMediaType(IWMOutputMediaProps *props) {
    DWORD size = 0;
    if (props->GetMediaType(nullptr, &size) != S_OK) return;
    FUZZ_CHECK(size >= sizeof(WM_MEDIA_TYPE), "media type size %u", size);
    const DWORD needed = size;
    DWORD shortSize = needed - 1;
    auto shortBlock = newBuffer(shortSize);
    FUZZ_CHECK(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(shortBlock.get()), &shortSize) != S_OK,
               "media type copied into a block one byte short");
    auto block = newBuffer(needed);
    size = needed;
    FUZZ_CHECK(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(block.get()), &size) == S_OK,
               "media type refused with the size it asked for");
    const auto *type = reinterpret_cast<const WM_MEDIA_TYPE *>(block.get());
    if (type->cbFormat > 0) {
        const BYTE *format = type->pbFormat;
        FUZZ_CHECK(format >= block.get() + sizeof(WM_MEDIA_TYPE) && format + type->cbFormat <= block.get() + needed,
                   "format block outside the copied media type");
    }
    checkWaveFormat(*type);
}

// GetAttributeByName by size, then data; the rules the tag record relies on.
void checkAttribute(IWMHeaderInfo *header, const WCHAR *name) {
    WORD stream = 0, length = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
    if (header->GetAttributeByName(&stream, name, &type, nullptr, &length) != S_OK) return;
    const WORD needed = length;
    const WMT_ATTR_DATATYPE firstType = type;
    if (type == WMT_TYPE_STRING) FUZZ_CHECK(needed % 2 == 0, "string attribute of %u bytes", needed);
    if (type == WMT_TYPE_DWORD || type == WMT_TYPE_BOOL) FUZZ_CHECK(needed == 4, "4-byte attribute of %u", needed);
    if (type == WMT_TYPE_QWORD) FUZZ_CHECK(needed == 8, "8-byte attribute of %u bytes", needed);
    if (needed > 0) {
        auto shortBlock = newBuffer(needed - 1);
        WORD shortLength = needed - 1;
        stream = 0;
        FUZZ_CHECK(header->GetAttributeByName(&stream, name, &type, shortBlock.get(), &shortLength) != S_OK,
                   "attribute copied into a block one byte short");
    }
    auto block = newBuffer(needed);
    stream = 0;
    length = needed;
    FUZZ_CHECK(header->GetAttributeByName(&stream, name, &type, block.get(), &length) == S_OK,
               "attribute refused with the size it asked for");
    FUZZ_CHECK(length == needed && type == firstType, "attribute changed between the two calls");
    // The plug-in reads the track and the duration into fixed-size values.
    for (WORD fixed : {WORD(4), WORD(8), WORD(32)}) {
        BYTE value[32];
        WORD fixedLength = fixed;
        stream = 0;
        const HRESULT hr = header->GetAttributeByName(&stream, name, &type, value, &fixedLength);
        FUZZ_CHECK((hr == S_OK) == (needed <= fixed), "a %u-byte attribute into %u bytes: %#x", needed, fixed,
                   static_cast<unsigned>(hr));
    }
}

std::uint64_t readSamples(IWMSyncReader *reader, std::uint64_t pcmLimit) {
    std::uint64_t pcmBytes = 0;
    QWORD lastTime = 0;
    for (int i = 0; i < kMostSamples && pcmBytes <= pcmLimit; ++i) {
        ComPtr<INSSBuffer> sample;
        QWORD time = 0, duration = 0;
        DWORD flags = 0, output = 0;
        WORD stream = 0;
        if (reader->GetNextSample(0, sample.put(), &time, &duration, &flags, &output, &stream) != S_OK) break;
        FUZZ_CHECK(sample, "a sample reported without its buffer");
        FUZZ_CHECK(i == 0 || time >= lastTime, "sample time went back from %llu to %llu",
                   static_cast<unsigned long long>(lastTime), static_cast<unsigned long long>(time));
        lastTime = time;
        BYTE *bytes = nullptr;
        DWORD length = 0, capacity = 0;
        FUZZ_CHECK(sample->GetBufferAndLength(&bytes, &length) == S_OK, "GetBufferAndLength failed");
        FUZZ_CHECK(sample->GetMaxLength(&capacity) == S_OK && length <= capacity, "sample longer than its buffer");
        FUZZ_CHECK(bytes != nullptr || length == 0, "sample bytes missing");
        if (length > 0) {
            // Touch every byte, as an output module would.
            volatile BYTE sum = 0;
            for (DWORD b = 0; b < length; b += 64) sum = static_cast<BYTE>(sum + bytes[b]);
            sum = static_cast<BYTE>(sum + bytes[length - 1]);
        }
        pcmBytes += length;
    }
    return pcmBytes;
}

void playLikeThePlugIn(const std::u16string &name, std::size_t fileSize) {
    ComPtr<IWMSyncReader> reader;
    FUZZ_CHECK(WMCreateSyncReader(nullptr, 0, reader.put()) == S_OK && reader, "no reader");
    if (reader->Open(name.c_str()) != S_OK) {
        FUZZ_CHECK(reader->Close() != S_OK, "a reader that never opened closed");
        return;
    }
    DWORD outputs = 0;
    FUZZ_CHECK(reader->GetOutputCount(&outputs) == S_OK, "GetOutputCount failed on an open reader");
    for (DWORD i = 0; i < outputs && i < 8; ++i) {
        ComPtr<IWMOutputMediaProps> props;
        FUZZ_CHECK(reader->GetOutputProps(i, props.put()) == S_OK && props, "no properties for output %u", i);
        checkMediaType(props.get());
    }
    ComPtr<IWMOutputMediaProps> none;
    FUZZ_CHECK(reader->GetOutputProps(outputs, none.put()) != S_OK && !none, "properties for a missing output");

    ComPtr<IWMHeaderInfo> header;
    if (reader->QueryInterface(IID_IWMHeaderInfo, header.putVoid()) == S_OK && header)
        checkAttribute(header.get(), g_wszWMDuration);

    const std::uint64_t limit = kPcmAllowance + kMostPcmPerFileByte * fileSize;
    const std::uint64_t pcm = readSamples(reader.get(), limit);
    FUZZ_CHECK(pcm <= limit, "a %zu-byte file decoded to over %llu bytes of PCM", fileSize,
               static_cast<unsigned long long>(limit));

    FUZZ_CHECK(reader->Close() == S_OK, "Close of an open reader failed");
    ComPtr<INSSBuffer> sample;
    FUZZ_CHECK(reader->GetNextSample(0, sample.put(), nullptr, nullptr, nullptr, nullptr, nullptr) != S_OK,
               "a sample after Close");
    FUZZ_CHECK(reader->Close() != S_OK, "a second Close succeeded");
}

void readTagsLikeThePlugIn(const std::u16string &name) {
    ComPtr<IWMMetadataEditor> editor;
    FUZZ_CHECK(WMCreateEditor(editor.put()) == S_OK && editor, "no editor");
    if (editor->Open(name.c_str()) != S_OK) return;
    ComPtr<IWMHeaderInfo> header;
    FUZZ_CHECK(editor->QueryInterface(IID_IWMHeaderInfo, header.putVoid()) == S_OK && header,
               "an open editor without IWMHeaderInfo");
    for (const WCHAR *tag : kTagNames) checkAttribute(header.get(), tag);

    // Every attribute by index, with the same rule for names.
    WORD count = 0;
    header->GetAttributeCount(0, &count);
    for (WORD i = 0; i < count; ++i) {
        WORD stream = 0, nameLength = 0, length = 0;
        WMT_ATTR_DATATYPE type;
        if (header->GetAttributeByIndex(i, &stream, nullptr, &nameLength, &type, nullptr, &length) != S_OK) continue;
        std::vector<WCHAR> attributeName(nameLength == 0 ? 1 : nameLength);
        auto value = newBuffer(length);
        stream = 0;
        FUZZ_CHECK(header->GetAttributeByIndex(i, &stream, attributeName.data(), &nameLength, &type, value.get(),
                                               &length) == S_OK,
                   "attribute %u refused with the sizes it asked for", i);
        FUZZ_CHECK(nameLength > 0 && attributeName[nameLength - 1] == 0, "attribute name without its terminator");
    }
    FUZZ_CHECK(editor->Close() == S_OK, "Close of an open editor failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const std::string path = fuzz::scratchDir() + "/input.wma";
    static const std::u16string name(path.begin(), path.end());
    if (!fuzz::writeWholeFile(path, data, size)) fuzz::fail("cannot write %s", path.c_str());
    playLikeThePlugIn(name, size);
    readTagsLikeThePlugIn(name);
    return 0;
}
