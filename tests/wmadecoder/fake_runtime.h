// Test doubles of the media runtime's synchronous reader and metadata
// editor, and of the sample-rate converter, linked in place of the real ones.
// Each test sets up a scenario; the doubles record what the decoder did.
#ifndef TESTS_WMADECODER_FAKE_RUNTIME_H
#define TESTS_WMADECODER_FAKE_RUNTIME_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mediaruntime/wmsdk.h"

namespace fake {

struct Sample {
    QWORD time = 0;
    std::vector<BYTE> bytes;
};

struct ReaderScenario {
    HRESULT createResult = S_OK;
    HRESULT openResult = S_OK;
    HRESULT outputCountResult = S_OK;
    DWORD outputCount = 1;
    HRESULT outputPropsResult = S_OK;
    HRESULT mediaTypeSizeResult = S_OK;
    HRESULT mediaTypeResult = S_OK;
    GUID majortype = WMMEDIATYPE_Audio;
    bool withFormatBlock = true;
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    bool withHeaderInfo = true;
    HRESULT durationResult = S_OK;
    QWORD duration = 0;
    std::vector<Sample> samples;
    // After the listed samples: this result ends reading (S_OK: samples
    // repeat forever, each 1 ms apart, until the decoder stops).
    HRESULT endResult = NS_E_NO_MORE_SAMPLES;
};

struct ReaderJournal {
    std::atomic<int> created{0};
    std::atomic<int> released{0};
    std::atomic<int> live{0};
    std::atomic<int> mostLive{0};
    std::atomic<int> closeCalls{0};
    std::atomic<int> samplesHandedOut{0};
    std::mutex lock;
    std::vector<std::u16string> openedNames;
    std::vector<const BYTE *> sampleBuffers;
};

struct Attribute {
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> bytes;
};

struct EditorScenario {
    HRESULT createResult = S_OK;
    HRESULT openResult = S_OK;
    bool withHeaderInfo = true;
    std::map<std::u16string, Attribute> attributes;
};

struct ConverterJournal {
    std::vector<unsigned> initArguments;  // the seven numbers of the last Init
    int initCalls = 0;
    std::vector<unsigned> resampleFrames;
    int flushCalls = 0;
    unsigned flushFrames = 0;           // what Flush returns
    unsigned framesPerSourceFrame = 2;  // what Resample returns per source frame
    bool giveNoBlocks = false;          // Init leaves both references null and fails
    bool refuseFormats = false;         // Init fails but hands out its blocks
    std::vector<BYTE> lastInput;        // the bytes of the last Resample call
};

ReaderScenario &reader();
ReaderJournal &readerJournal();
EditorScenario &editor();
ConverterJournal &converter();
void resetAll();

// Attribute values as stored by the runtime.
Attribute stringValue(const std::u16string &text);
Attribute dwordValue(uint32_t value);
Attribute qwordValue(uint64_t value);
Attribute bytesValue(WMT_ATTR_DATATYPE type, std::vector<BYTE> bytes);

}  // namespace fake

#endif
