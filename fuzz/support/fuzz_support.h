/*
 * What every fuzz target needs besides its own harness: reading values out
 * of the fuzz input, a scratch folder of its own, a way to report a broken
 * contract, and capture of the message-box lines a run prints.
 */
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

/* Reports a broken contract on the real standard error (also while a
 * StderrCapture is active) and aborts, so that libFuzzer keeps the input. */
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)                   \
    do {                                             \
        if (!(condition)) ::fuzz::fail(__VA_ARGS__); \
    } while (0)

/* Values taken from the front of the input; an exhausted input yields zeros,
 * so that every prefix of an input is itself a valid input. */
class InputReader {
public:
    InputReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }
    std::size_t remaining() const { return empty() ? 0 : size_ - offset_; }
    const std::uint8_t *current() const { return data_ + offset_; }

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    /* Skips up to n bytes; the number skipped. */
    std::size_t skip(std::size_t n);

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

/* A folder of this process's own under /tmp, made on first use and removed
 * with everything in it when the process exits. */
const std::string &scratchDir();

/* Replaces the file at path with the given bytes; false if it cannot. */
bool writeWholeFile(const std::string &path, const void *data, std::size_t size);
bool fileExists(const std::string &path);

/* While it lives, whatever the code under test writes to standard error
 * (message boxes) goes into a file instead; sanitizer reports and fail()
 * still reach the real standard error. */
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    /* Ends the capture and returns what was written. */
    std::string finish();

private:
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace fuzz

#endif
