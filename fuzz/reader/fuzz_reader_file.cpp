// Every input is a file given to the synchronous reader (all its samples)
// and to the metadata editor (all its attributes).
#include "mediaruntime/com_ptr.h"
#include "mediaruntime/wmsdk.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::u16string scratchFile() {
    static const std::string path = "/tmp/fuzz_reader_" + std::to_string(getpid()) + ".wma";
    return std::u16string(path.begin(), path.end());
}

void readAll(const std::u16string &name) {
    ComPtr<IWMSyncReader> reader;
    if (WMCreateSyncReader(nullptr, 0, reader.put()) == S_OK && reader->Open(name.c_str()) == S_OK) {
        for (int i = 0; i < 100000; ++i) {
            ComPtr<INSSBuffer> sample;
            if (reader->GetNextSample(0, sample.put(), nullptr, nullptr, nullptr, nullptr, nullptr) != S_OK) break;
        }
    }
    ComPtr<IWMMetadataEditor> editor;
    if (WMCreateEditor(editor.put()) != S_OK || editor->Open(name.c_str()) != S_OK) return;
    ComPtr<IWMHeaderInfo> header;
    if (editor->QueryInterface(IID_IWMHeaderInfo, header.putVoid()) != S_OK) return;
    WORD count = 0;
    header->GetAttributeCount(0, &count);
    for (WORD i = 0; i < count; ++i) {
        WORD stream = 0, nameLength = 0, length = 0;
        WMT_ATTR_DATATYPE type;
        if (header->GetAttributeByIndex(i, &stream, nullptr, &nameLength, &type, nullptr, &length) != S_OK) continue;
        std::vector<WCHAR> attributeName(nameLength);
        std::vector<BYTE> value(length);
        header->GetAttributeByIndex(i, &stream, attributeName.data(), &nameLength, &type, value.data(), &length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::u16string name = scratchFile();
    const std::string path(name.begin(), name.end());
    if (FILE *file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        readAll(name);
    }
    return 0;
}
