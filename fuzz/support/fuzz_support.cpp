/*
 * Supplies fuzz harnesses with failure reports, little-endian input reading, a scratch folder and
 * capture of standard error. Reports go to a duplicate of descriptor 2 taken during static
 * initialisation, so pointing descriptor 2 elsewhere later does not swallow them. A capture swaps
 * descriptor 2 for a file in the scratch folder, and finishing it puts the saved descriptor back.
 */
#include "fuzz_support.h"

#include <sanitizer/common_interface_defs.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

namespace {

// A copy of the standard error taken before any capture, the one place where
// reports always go.
int reportFd() {
    static const int fd = [] {
        const int copy = dup(STDERR_FILENO);
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(copy)));
        return copy;
    }();
    return fd;
}

// Taken at start-up, while standard error is still the real one.
const int g_reportFdAtStart = reportFd();

}  // namespace

void fail(const char *format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    dprintf(reportFd(), "==fuzz contract broken== %s\n", text);
    std::abort();
}

std::uint8_t InputReader::u8() { return empty() ? 0 : data_[offset_++]; }

std::uint16_t InputReader::u16() {
    // The low byte is read in its own statement because the operands of | have no fixed evaluation
    // order. Bytes 34 12 give 0x1234; a lone 34 gives 0x0034.
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
}

std::uint32_t InputReader::u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
}

std::size_t InputReader::skip(std::size_t n) {
    const std::size_t taken = n < remaining() ? n : remaining();
    offset_ += taken;
    return taken;
}

const std::string &scratchDir() {
    // Kept for the whole process: the exit handler that removes the folder
    // runs after static objects are gone.
    static const std::string *dir = [] {
        // Static because mkdtemp rewrites it in place and the exit handler, which captures
        // nothing, reads it later.
        static char pattern[] = "/tmp/fuzz-scratch-XXXXXX";
        if (mkdtemp(pattern) == nullptr) fail("cannot make a scratch folder under /tmp");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
        });
        return new std::string(pattern);
    }();
    return *dir;
}

bool writeWholeFile(const std::string &path, const void *data, std::size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool whole = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose comes first so the file is closed even after a short write, and a failed final flush
    // counts as failure.
    return std::fclose(file) == 0 && whole;
}

bool fileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

StderrCapture::StderrCapture() {
    reportFd();
    std::fflush(stderr);
    const std::string path = scratchDir() + "/stderr";
    file_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file_ < 0) fail("cannot open %s", path.c_str());
    // The open descriptor keeps the data alive without the name.
    unlink(path.c_str());
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
    // A negative saved_ marks a finished capture, so the destructor may follow an explicit
    // finish().
    if (saved_ < 0) return std::string();
    // Buffered text must reach the file before descriptor 2 is restored.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    std::string text;
    char chunk[512];
    // Descriptor 2 shared this file offset, so writing left it at the end.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t got; (got = read(file_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
    close(file_);
    file_ = -1;
    return text;
}

}  // namespace fuzz
