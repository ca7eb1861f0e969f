// Decoding speed of the synchronous reader against FFmpeg's command line,
// the converter's speed (its own filter against its libswresample backend)
// and quality, and attribute reads per second.
//
//   bench_reader WORK_DIR
//
// Makes two 10-minute WMA files with FFmpeg (44.1 kHz and 48 kHz stereo),
// then, best of three runs each:
//   reader    : WMCreateSyncReader, every sample of the file
//   + convert : the same, each sample through CSampleRateConverter2
//   ffmpeg    : ffmpeg -i FILE -f s16le -ar 44100 -ac 2 - > /dev/null
// and opens every fixture file with the metadata editor a few hundred times,
// reading the ten attributes a tag record uses.
#include "converter.h"
#include "mediaruntime/com_ptr.h"
#include "mediaruntime/wmsdk.h"
#include "textkit/utf.h"
#include "zorbalt/SampleRateConverter2.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Measures decoding, tag reading and sample-rate conversion one after another, on two generated
// files, the fixture files and computed tones. Decoding and conversion speeds go through this
// helper, which runs the work three times and keeps the shortest time, so a passing load on the
// machine matters less; the work must therefore be repeatable. Attribute reads are timed as one
// block of many rounds, and quality is computed without timing. The generated files must exist
// before decoding is compared, while the later measurements do not depend on them.
double seconds(const std::function<void()> &work) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::u16string wide(const std::string &text) { return textkit::utf8ToUtf16(text); }

// Keeps a non-empty file from an earlier run. A new one is encoded under a .part.wma name and
// moved only if ffmpeg succeeds, so an interrupted encode is not taken for a finished file next
// time. The two expressions parted by "|" are the left and right channels, which carry different
// tones for 600 seconds.
bool makeFile(const std::string &path, int rate) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return true;
    std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)+0.1*sin(2*PI*3520*t)|"
        "0.4*sin(2*PI*660*t)+0.1*sin(2*PI*5280*t):s=" +
        std::to_string(rate) + ":d=600' -c:a wmav2 -b:a 128k '" + path + ".part.wma' && mv '" + path + ".part.wma' '" +
        path + "'";
    return std::system(command.c_str()) == 0;
}

// Decodes a whole file; with a converter, every sample goes through it in
// the plug-in's 32768-byte chunks. Returns the frames at 44.1 kHz.
size_t decode(const std::string &path, bool convert) {
    // The smart pointers release their objects on every return path. A file that cannot be opened
    // counts as 0 frames.
    ComPtr<IWMSyncReader> reader;
    if (WMCreateSyncReader(nullptr, 0, reader.put()) != S_OK || reader->Open(wide(path).c_str()) != S_OK) return 0;
    ComPtr<IWMOutputMediaProps> props;
    reader->GetOutputProps(0, props.put());
    DWORD size = 0;
    // The first call, with a null buffer, asks only for the size; the second fills a block of that
    // size, since the format data lies behind the fixed part of the media type.
    props->GetMediaType(nullptr, &size);
    std::vector<BYTE> block(size);
    auto *type = reinterpret_cast<WM_MEDIA_TYPE *>(block.data());
    props->GetMediaType(type, &size);
    WAVEFORMATEX format;
    // Copies only the common WAVEFORMATEX head; any extra format bytes behind it are not needed
    // here.
    std::memcpy(&format, type->pbFormat, sizeof format);

    CSampleRateConverter2 converter;
    void *input = nullptr, *output = nullptr;
    // Set up in passthrough runs as well, so its set-up time is part of both measurements.
    converter.Init(format.wBitsPerSample, format.nChannels, format.nSamplesPerSec, 32768, 16, 2, 44100, &input,
                   &output);
    size_t frames = 0;
    for (;;) {
        // Declared inside the loop so that each buffer is released before the next sample is
        // fetched.
        ComPtr<INSSBuffer> sample;
        QWORD time, duration;
        DWORD flags, outputNumber;
        WORD stream;
        // Any status other than S_OK ends the loop, the end of the file included.
        if (reader->GetNextSample(0, sample.put(), &time, &duration, &flags, &outputNumber, &stream) != S_OK) break;
        BYTE *data;
        DWORD length;
        sample->GetBufferAndLength(&data, &length);
        if (!convert) {
            // Counts at the file's own rate, which equals 44.1 kHz for the file main decodes this
            // way. With 4-byte frames, 32768 bytes are 8192 frames.
            frames += length / format.nBlockAlign;
            continue;
        }
        for (DWORD done = 0; done < length;) {
            // The input buffer was set up for 32768 bytes, so longer samples are split: 80000
            // bytes go in as 32768, 32768 and 14464.
            DWORD chunk = std::min<DWORD>(32768, length - done);
            std::memcpy(input, data + done, chunk);
            frames += converter.Resample(chunk / format.nBlockAlign);
            done += chunk;
        }
    }
    // Collects the frames the converter still holds after the last chunk; without it the count
    // would miss the tail.
    if (convert) frames += converter.Flush();
    return frames;
}

// The measured time includes starting the shell and ffmpeg. The output is discarded, so no disk
// writing is timed, and the 48 kHz file is resampled to 44.1 kHz as in the reader's converted run.
void ffmpegDecode(const std::string &path) {
    std::string command = "ffmpeg -nostdin -v quiet -i '" + path + "' -f s16le -ar 44100 -ac 2 - > /dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed on %s\n", path.c_str());
}

// Each run overwrites the frame count, so the last one is printed. A ratio above 1 means the
// reader was faster. For the real-time factor, 26,460,000 frames are 600 s of sound, so decoding
// them in 2 s prints 300.
void compareDecoding(const std::string &path, const char *label, bool convert) {
    size_t frames = 0;
    double ours = seconds([&] { frames = decode(path, convert); });
    double theirs = seconds([&] { ffmpegDecode(path); });
    std::printf("%-34s reader %6.3f s  ffmpeg %6.3f s  ratio %5.2f x  (%zu frames, %.0f x real time)\n", label, ours,
                theirs, theirs / ours, frames, frames / 44100.0 / ours);
}

std::vector<std::string> fixtureFiles() {
    std::vector<std::string> files;
    if (DIR *dir = opendir(FIXTURES_WMA)) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            // The length test keeps the comparison's start position from wrapping below zero and
            // leaves out a file named just ".wma". The match is case-sensitive.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wma") == 0)
                files.push_back(std::string(FIXTURES_WMA) + "/" + name);
        }
        closedir(dir);
    }
    return files;
}

void attributeReads() {
    const WCHAR *names[] = {g_wszWMTitle,      g_wszWMTrack,        g_wszWMTrackNumber, g_wszWMAuthor,
                            g_wszWMAlbumTitle, g_wszWMYear,         g_wszWMGenre,       g_wszWMDescription,
                            g_wszWMCopyright,  g_wszWMPromotionURL, g_wszWMEncodedBy};
    auto files = fixtureFiles();
    // A missing or empty fixture directory skips this measurement without a message.
    if (files.empty()) return;
    const int rounds = 50;
    auto start = std::chrono::steady_clock::now();
    int opened = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string &file : files) {
            ComPtr<IWMMetadataEditor> editor;
            // Files that fail to open are not counted in the rate, though the time spent on them
            // is.
            if (WMCreateEditor(editor.put()) != S_OK || editor->Open(wide(file).c_str()) != S_OK) continue;
            ComPtr<IWMHeaderInfo> header;
            editor->QueryInterface(IID_IWMHeaderInfo, header.putVoid());
            for (const WCHAR *name : names) {
                WORD stream = 0, length = 0;
                WMT_ATTR_DATATYPE type;
                // The null buffer asks for the length, and the second call fetches the value. An
                // absent attribute costs only the first call.
                if (header->GetAttributeByName(&stream, name, &type, nullptr, &length) != S_OK) continue;
                std::vector<BYTE> value(length);
                header->GetAttributeByName(&stream, name, &type, value.data(), &length);
            }
            // Counts openings, not distinct files: 20 fixtures over 50 rounds give 1000.
            ++opened;
        }
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-34s %d files in %.3f s: %.0f files per second\n", "editor, ten attributes each", opened, elapsed,
                opened / elapsed);
}

// Quality of both converter backends on a 48 kHz tone: the error against
// the ideal 44.1 kHz tone, and what is left of a tone above 22.05 kHz.
double toneResult(zorbalt::ResamplerKind kind, double frequency, bool againstIdeal) {
    const double pi = 3.14159265358979323846;
    zorbalt::PcmFormat source{16, 2, 48000};
    zorbalt::Converter converter;
    converter.init(source, zorbalt::PcmFormat{16, 2, 44100}, 32768, kind);
    std::vector<int16_t> out;
    const size_t total = 96000;
    for (size_t done = 0; done < total;) {
        // 8192 frames of 16-bit stereo fill the 32768-byte buffer exactly. The 96000 frames make
        // 11 full blocks and one of 5888.
        size_t frames = std::min<size_t>(8192, total - done);
        auto *in = static_cast<int16_t *>(converter.input());
        // The phase runs on from done, so the tone has no jump at block borders that would count
        // as error.
        for (size_t i = 0; i < frames; ++i)
            in[2 * i] = in[2 * i + 1] =
                static_cast<int16_t>(std::lround(0.9 * 32767 * std::sin(2 * pi * frequency * (done + i) / 48000)));
        unsigned produced = converter.resample(static_cast<unsigned>(frames));
        auto *block = static_cast<int16_t *>(converter.output());
        // Copied at once, before the next block is converted.
        out.insert(out.end(), block, block + 2 * produced);
        done += frames;
    }
    double signal = 0, error = 0;
    // Leaves out 2000 frames at each end, where the filter lacks full input. Adding to m rather
    // than subtracting from the size avoids unsigned wrap when the output is short.
    for (size_t m = 2000; m + 2000 < out.size() / 2; ++m) {
        // Output frame m is compared with time m / 44100, so any delay the converter left in would
        // count as error.
        double ideal = againstIdeal ? 0.9 * 32767 * std::sin(2 * pi * frequency * m / 44100) : 0;
        // For a tone that should vanish, the reference is the mean power of a full-scale sine,
        // 32767 squared over 2. The result is then how many dB below full scale the remainder
        // lies.
        signal += againstIdeal ? ideal * ideal : 32767.0 * 32767.0 / 2;
        error += (out[2 * m] - ideal) * (out[2 * m] - ideal);
    }
    // The lower bound avoids a division by zero when the output matches exactly.
    return 10 * std::log10(signal / std::max(error, 1e-9));
}

// The same measures for FFmpeg's command line's own resampler settings.
double ffmpegDefaultTone(double frequency, bool againstIdeal) {
    const double pi = 3.14159265358979323846;
    SwrContext *swr = nullptr;
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    // The output layout, format and rate come before the input ones. Zero options leave the
    // resampler at its defaults.
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 44100, &stereo, AV_SAMPLE_FMT_FLT, 48000, 0, nullptr);
    swr_init(swr);
    const int frames = 96000;
    std::vector<float> in(2 * frames), out(2 * frames);
    for (int i = 0; i < frames; ++i)
        in[2 * i] = in[2 * i + 1] = static_cast<float>(0.9 * std::sin(2 * pi * frequency * i / 48000));
    // Packed float keeps both channels in one plane, so a single pointer per side is enough.
    const uint8_t *source = reinterpret_cast<const uint8_t *>(in.data());
    uint8_t *target = reinterpret_cast<uint8_t *>(out.data());
    // Room for 96000 output frames is ample, as 2 s at 44.1 kHz needs 88200. The return value
    // counts frames per channel.
    int produced = swr_convert(swr, &target, frames, &source, frames);
    swr_free(&swr);
    double signal = 0, error = 0;
    for (int m = 2000; m + 2000 < produced; ++m) {
        double ideal = againstIdeal ? 0.9 * std::sin(2 * pi * frequency * m / 44100) : 0;
        // In float, full scale is 1, so a full-scale sine has mean power 0.5.
        signal += againstIdeal ? ideal * ideal : 0.5;
        error += (out[2 * m] - ideal) * (out[2 * m] - ideal);
    }
    return 10 * std::log10(signal / std::max(error, 1e-30));
}

// Ten minutes of 48 kHz stereo through one backend, in the plug-in's
// 2048-frame blocks (one decoded block each).
void convertTenMinutes(zorbalt::ResamplerKind kind) {
    zorbalt::Converter converter;
    converter.init(zorbalt::PcmFormat{16, 2, 48000}, zorbalt::PcmFormat{16, 2, 44100}, 32768, kind);
    auto *in = static_cast<int16_t *>(converter.input());
    // Filled once and reused for every block, so the sine calculation is not repeated in the timed
    // loop.
    for (int i = 0; i < 2 * 2048; ++i) in[i] = static_cast<int16_t>(12000 * std::sin(i * 0.01));
    // Integer division turns 14062.5 into 14062 blocks, leaving out the last half block.
    for (int block = 0; block < 600 * 48000 / 2048; ++block) converter.resample(2048);
    converter.flush();
}

void converterSpeed() {
    // Each timing covers init and the final flush too. The printed ratio is above 1 when the own
    // filter is faster.
    double own = seconds([] { convertTenMinutes(zorbalt::ResamplerKind::Sinc); });
    double swr = seconds([] { convertTenMinutes(zorbalt::ResamplerKind::Swr); });
    std::printf("%-34s own filter %6.3f s  libswresample %6.3f s  ratio %5.2f x\n", "converter, 10 min 48k->44.1k", own,
                swr, swr / own);
}

void converterQuality() {
    // 23 kHz lies above the 22.05 kHz limit of the output, so whatever the filter lets through
    // folds down to 44.1 - 23 = 21.1 kHz. The minus sign is part of the printed text, since
    // toneResult returns the distance below full scale as a positive number.
    for (auto kind : {zorbalt::ResamplerKind::Swr, zorbalt::ResamplerKind::Sinc}) {
        const char *name = kind == zorbalt::ResamplerKind::Swr ? "swr" : "sinc";
        std::printf("converter %-4s 48k->44.1k  SNR 1 kHz %.1f dB, 15 kHz %.1f dB; 23 kHz tone left at -%.1f dBFS\n",
                    name, toneResult(kind, 1000, true), toneResult(kind, 15000, true), toneResult(kind, 23000, false));
    }
    std::printf("ffmpeg's own settings, float    SNR 1 kHz %.1f dB, 15 kHz %.1f dB; 23 kHz tone left at -%.1f dBFS\n",
                ffmpegDefaultTone(1000, true), ffmpegDefaultTone(15000, true), ffmpegDefaultTone(23000, false));
}

}  // namespace

int main(int argc, char **argv) {
    std::string work = argc > 1 ? argv[1] : "bench-reader";
    // The result is not checked: an existing directory is fine, and one that cannot be made shows
    // up as a failure in makeFile.
    mkdir(work.c_str(), 0755);
    const std::string file44 = work + "/ten-minutes-44100.wma";
    const std::string file48 = work + "/ten-minutes-48000.wma";
    // Both files stay in the work directory, so later runs skip the encoding.
    if (!makeFile(file44, 44100) || !makeFile(file48, 48000)) {
        std::fprintf(stderr, "cannot make the test files with ffmpeg\n");
        return 1;
    }
    compareDecoding(file44, "44.1 kHz stereo, passthrough", false);
    compareDecoding(file48, "48 kHz stereo, converted", true);
    attributeReads();
    converterSpeed();
    converterQuality();
    return 0;
}
