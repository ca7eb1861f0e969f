// libFuzzer target: any bytes as the encoder's request pipe. The parser must
// never read past what it was given, allocate without bound or crash.
#include "encoder/request.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A temporary file stands in for the pipe: it ends where the input ends.
    FILE *file = std::tmpfile();
    if (file == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fflush(file);
    std::rewind(file);
    encoder::EncodeRequest request;
    if (encoder::ReadRequest(HandleFromNumber(static_cast<std::uintptr_t>(fileno(file))), request)) {
        if (request.baseNameStatus == encoder::BaseNameStatus::Usable && request.baseName.size() > 256) __builtin_trap();
    }
    std::fclose(file);
    encoder::SplitTagBlock(reinterpret_cast<const char *>(data), size);
    return 0;
}
