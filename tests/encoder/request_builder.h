// Builds the bytes a host sends to the encoder: the request header, the tag
// block and the commands.
#ifndef TESTS_ENCODER_REQUEST_BUILDER_H
#define TESTS_ENCODER_REQUEST_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <string>

namespace testing_encoder {

// Nine (or any number of) texts, each ended by a NUL.
inline std::string tagBlock(std::initializer_list<std::string> texts) {
    std::string block;
    for (const auto &t : texts) block += t + '\0';
    return block;
}
inline std::string emptyTags() { return std::string(9, '\0'); }

class Request {
public:
    Request &u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>(v >> (8 * i) & 0xFF);
        return *this;
    }
    Request &raw(const std::string &b) {
        bytes_ += b;
        return *this;
    }
    // The 261-byte name field: the name, a NUL, then padding.
    Request &nameField(const std::string &name) {
        std::string field = name.substr(0, 261);
        field.resize(261, '\0');
        return raw(field);
    }
    Request &header(const std::string &baseName, std::uint32_t bitrate = 128000, std::uint32_t rate = 44100,
                    std::uint32_t channels = 2, std::uint32_t track = 0, const std::string &tags = emptyTags()) {
        nameField(baseName).u32(bitrate).u32(rate).u32(channels).u32(track);
        return u32(static_cast<std::uint32_t>(tags.size())).raw(tags);
    }
    Request &sample(const std::string &pcm) { return u32(0).u32(static_cast<std::uint32_t>(pcm.size())).raw(pcm); }
    Request &finish() { return u32(1); }
    Request &abort() { return u32(2); }

    const std::string &bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// n bytes of a recognisable pattern.
inline std::string pcmBytes(std::size_t n, unsigned seed = 1) {
    std::string pcm(n, '\0');
    for (std::size_t i = 0; i < n; ++i) pcm[i] = static_cast<char>((i * 7 + seed * 13) & 0xFF);
    return pcm;
}

}  // namespace testing_encoder

#endif
