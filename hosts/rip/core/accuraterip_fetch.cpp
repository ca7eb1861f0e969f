/*
 * Gets a disc's database answer from a web server or a local folder, chosen by the form of the
 * location, and hands it to the parser. Both ways end as found, not found or unavailable. The last
 * two must stay apart: not found becomes a readable answer without blocks, which judgeTrack
 * reports as not in the database, while unavailable becomes an error.
 */
#include "ripcore/accuraterip_fetch.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace ripcore {

namespace {

// One byte over the limit is kept, so that the reader can tell an
// oversized answer from one that just fits.
constexpr std::size_t kKeptBytes = kMaxAccurateRipAnswerBytes + 1;

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// Works on a copy of the answer, so the place that was tried stays in the failed result.
FetchedAnswer unavailable(FetchedAnswer answer, const std::string &note) {
    answer.outcome = FetchOutcome::Unavailable;
    answer.note = note;
    return answer;
}

FetchedAnswer readFromFolder(const std::string &folder, const AccurateRipDiscId &disc) {
    FetchedAnswer answer;
    answer.where = folder + "/" + accurateRipDatabasePath(disc);
    struct stat info {};
    // The folder is tested before the file: otherwise a mistyped or unmounted folder would look
    // like a disc the database does not know.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return unavailable(answer, "no database folder " + folder);
    if (stat(answer.where.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            answer.outcome = FetchOutcome::NotFound;
            return answer;
        }
        return unavailable(answer, answer.where + ": " + std::strerror(errno));
    }
    // A FIFO or a device would block the rip or never end.
    if (!S_ISREG(info.st_mode)) return unavailable(answer, answer.where + " is not a regular file");
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(answer.where.c_str(), "rb"), std::fclose);
    if (!file) return unavailable(answer, answer.where + ": " + std::strerror(errno));
    answer.bytes.resize(kKeptBytes);
    // A short count can mean the end of the file or a failure, which ferror tells apart below. A
    // file over the limit fills all of kKeptBytes, and the parser then refuses it by its size.
    answer.bytes.resize(std::fread(answer.bytes.data(), 1, kKeptBytes, file.get()));
    if (std::ferror(file.get())) return unavailable(answer, answer.where + ": read error");
    answer.outcome = FetchOutcome::Found;
    return answer;
}

// The proxy exceptions of the environment, and the loopback addresses,
// which no proxy can reach for us.
std::string noProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    // The first variable that is set and not empty wins; the two are not merged.
    for (const char *name : {"no_proxy", "NO_PROXY"}) {
        const char *value = std::getenv(name);
        if (value && *value) return list + "," + value;
    }
    return list;
}

// libcurl calls this for each piece of the body. No call takes more than the room left, so the
// size never passes kKeptBytes and the subtraction cannot wrap.
std::size_t keepBytes(char *data, std::size_t size, std::size_t count, void *user) {
    auto *bytes = static_cast<std::vector<std::uint8_t> *>(user);
    const std::size_t room = kKeptBytes - bytes->size();
    const std::size_t taken = std::min(room, size * count);
    bytes->insert(bytes->end(), data, data + taken);
    // Fewer bytes than offered end the transfer: the rest is not wanted.
    return taken;
}

FetchedAnswer fetchOverHttp(const AccurateRipSource &source, const std::string &base, const AccurateRipDiscId &disc) {
    // The global setup must run once before any handle is made; call_once makes threads that fetch
    // at the same time wait for it.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    FetchedAnswer answer;
    // back() needs a base that is not empty, which the caller's test for the http prefix ensures.
    answer.where = base + (base.back() == '/' ? "" : "/") + accurateRipDatabasePath(disc);
    std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return unavailable(answer, "libcurl could not start");
    char error[CURL_ERROR_SIZE] = {};
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, answer.where.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    const std::string noProxy = noProxyList();
    // This option overrides the no_proxy of the environment, which is why noProxyList puts that
    // value into the list.
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, source.connectTimeoutMs);
    // Limits the whole transfer, connecting and redirects included; 0 would mean no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, source.timeoutMs);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "cdrip");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keepBytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.bytes);
    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // keepBytes stopping at the limit shows up as a write error. That is no failed transfer: the
    // status still decides, and with 200 the parser gets the bytes and reports them as too many.
    const bool cutAtLimit = result == CURLE_WRITE_ERROR && answer.bytes.size() == kKeptBytes;
    if (result != CURLE_OK && !cutAtLimit)
        return unavailable(answer, answer.where + ": " + (error[0] ? error : curl_easy_strerror(result)));
    // An HTTP error status does not make curl_easy_perform fail here, so it is tested separately.
    // The body is then an error page, not an answer, and is dropped.
    if (status == 404 || status == 410) {
        answer.bytes.clear();
        answer.outcome = FetchOutcome::NotFound;
        return answer;
    }
    if (status != 200) {
        answer.bytes.clear();
        return unavailable(answer, answer.where + ": the server answered " + std::to_string(status));
    }
    answer.outcome = FetchOutcome::Found;
    return answer;
}

}  // namespace

FetchedAnswer fetchAccurateRipAnswer(const AccurateRipSource &source, const AccurateRipDiscId &disc) {
    const std::string location = source.location.empty() ? kAccurateRipDatabaseUrl : source.location;
    if (startsWith(location, "http://") || startsWith(location, "https://"))
        return fetchOverHttp(source, location, disc);
    if (location.find("://") != std::string::npos) {
        FetchedAnswer answer;
        answer.where = location;
        return unavailable(answer, "only http:// and https:// addresses or folders hold a database: " + location);
    }
    return readFromFolder(location, disc);
}

AccurateRipAnswer lookUpAccurateRip(const AccurateRipSource &source, const AccurateRipDiscId &disc) {
    const FetchedAnswer fetched = fetchAccurateRipAnswer(source, disc);
    AccurateRipAnswer answer;
    switch (fetched.outcome) {
    case FetchOutcome::Found:
        // An empty file or body also counts as found; the parser turns it into an error.
        return parseAccurateRipAnswer(fetched.bytes.data(), fetched.bytes.size(), disc);
    case FetchOutcome::NotFound:
        answer.readable = true;
        break;
    case FetchOutcome::Unavailable:
        answer.error = "database unavailable: " + fetched.note;
        break;
    }
    return answer;
}

}  // namespace ripcore
