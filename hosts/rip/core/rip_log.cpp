/*
 * Gathers the lines of a rip log, closes the text with a SHA-256 seal line and writes it out.
 * RipLog::sealed hashes what add has collected; checkLogSeal splits a finished log before its last
 * line and computes the seal again over what precedes it. Both go through sealLine, so a change to
 * the seal's format reaches writer and checker together.
 */
#include "ripcore/rip_log.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ripcore {

namespace {

std::string sha256Hex(const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr)) return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string sealLine(const std::string &text) { return kLogSealPrefix + sha256Hex(text) + "\n"; }

}  // namespace

void RipLog::add(const std::string &line) {
    // Only carriage returns are dropped: a '\n' inside the argument stays, so one call can add
    // several lines.
    for (char c : line)
        if (c != '\r') text_ += c;
    text_ += '\n';
}

std::string RipLog::sealed() const { return text_ + sealLine(text_); }

LogSeal checkLogSeal(const std::string &logText) {
    // The last line, with or without its line end.
    const std::size_t end = !logText.empty() && logText.back() == '\n' ? logText.size() - 1 : logText.size();
    // An end of 0 is answered apart because end - 1 would wrap around to the largest size_t.
    const std::size_t previousEnd = end == 0 ? std::string::npos : logText.rfind('\n', end - 1);
    const std::size_t lineStart = previousEnd == std::string::npos ? 0 : previousEnd + 1;
    if (logText.compare(lineStart, std::strlen(kLogSealPrefix), kLogSealPrefix) != 0) return LogSeal::Missing;
    return logText.compare(lineStart, std::string::npos, sealLine(logText.substr(0, lineStart))) == 0
               ? LogSeal::Intact
               : LogSeal::Changed;
}

bool writeLogFile(const std::string &path, const RipLog &log, std::string &error) {
    const std::string text = log.sealed();
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // release() keeps the deleter from closing the file a second time. The result of fclose counts
    // too, as buffered bytes may fail to be written only here.
    const int closed = std::fclose(file.release());
    if (!written || closed != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace ripcore
