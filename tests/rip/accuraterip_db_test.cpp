// Reading AccurateRip database answers, judging tracks by them, and getting
// them from a folder or over HTTP from a server on the loopback address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ripcore/accuraterip_db.h"
#include "ripcore/accuraterip_fetch.h"
#include "testsupport/files.h"

using namespace ripcore;

namespace {

// A three-track disc; its identifiers need not belong to a real table here.
const AccurateRipDiscId kDisc{3, 0x0001b2c3, 0x0004d5e6, 0x1f02e003};

// One track's place in a block, in the order it goes to the wire. The confidence is an int here
// but is written as one byte, so a test value has to stay within 0 to 255.
struct Entry {
    int confidence;
    std::uint32_t checksum;
    std::uint32_t frame450;
};

// Appends the lowest byte first by shifting 0, 8, 16 and 24 bits: 0x0001b2c3 becomes c3 b2 01 00.
// Shifting, rather than copying memory, gives the same bytes on a host of either byte order.
void put32(std::vector<std::uint8_t> &bytes, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// One block as the database writes it: count, id1, id2, FreeDB ID, then
// confidence, checksum and frame-450 checksum per track, little-endian.
std::vector<std::uint8_t> block(const AccurateRipDiscId &disc, const std::vector<Entry> &entries) {
    // The count comes from the disc and not from the entries, so a caller must pass exactly
    // disc.trackCount entries for a well-formed block. Three tracks make 1 + 12 + 3 x 9 = 40
    // bytes.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(disc.trackCount)};
    put32(bytes, disc.id1);
    put32(bytes, disc.id2);
    put32(bytes, disc.freedb);
    for (const Entry &e : entries) {
        bytes.push_back(static_cast<std::uint8_t>(e.confidence));
        put32(bytes, e.checksum);
        put32(bytes, e.frame450);
    }
    return bytes;
}

// Blocks follow each other with no separator, so the only way to find where the next one starts is
// the track count at the head of the one before.
std::vector<std::uint8_t> joined(std::vector<std::vector<std::uint8_t>> blocks) {
    std::vector<std::uint8_t> all;
    for (const auto &b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Track checksums of "our rip": v1 and v2 differ for every track.
struct Sums {
    std::uint32_t v1, v2;
};
// Indexed from 0 while judgeTrack counts tracks from 1, so kRip[0] goes with track 1.
const Sums kRip[] = {{0x11111111, 0x21111111}, {0x12222222, 0x22222222}, {0x13333333, 0x23333333}};

// Two pressings' worth of submissions: block one (v1 checksums, an older
// ripper's) agrees on tracks 1 and 2 only; block two (v2) agrees on track 1,
// has someone else's checksum for track 2 and none for track 3.
const std::vector<std::uint8_t> kTwoBlocks = joined({
    block(kDisc, {{3, 0x11111111, 0xa1}, {4, 0x12222222, 0xa2}, {2, 0x0badbad3, 0xa3}}),
    block(kDisc, {{9, 0x21111111, 0xa1}, {5, 0x0badbad2, 0xa2}, {0, 0, 0}}),
});

// Expects kDisc whatever the bytes say, which is how a test offers blocks made for another disc
// and sees them refused.
AccurateRipAnswer parse(const std::vector<std::uint8_t> &bytes) {
    return parseAccurateRipAnswer(bytes.data(), bytes.size(), kDisc);
}

}  // namespace

TEST(AccurateRipAnswerReading, EveryBlockAndEntryIsRead) {
    const AccurateRipAnswer answer = parse(kTwoBlocks);
    // Fatal, because the lines below index into the blocks and would run off an empty vector if
    // the answer had been refused.
    ASSERT_TRUE(answer.readable) << answer.error;
    ASSERT_EQ(answer.blocks.size(), 2u);
    EXPECT_EQ(answer.blocks[0].disc, kDisc);
    ASSERT_EQ(answer.blocks[1].tracks.size(), 3u);
    // The last entry of the first block: its three fields come out right only if the reader steps
    // 9 bytes per track from the end of the 13-byte header.
    EXPECT_EQ(answer.blocks[0].tracks[2].confidence, 2);
    EXPECT_EQ(answer.blocks[0].tracks[2].checksum, 0x0badbad3u);
    EXPECT_EQ(answer.blocks[0].tracks[2].frame450Checksum, 0xa3u);
    EXPECT_EQ(answer.blocks[1].tracks[0].confidence, 9);
}

TEST(AccurateRipAnswerReading, ShortGarbledOrOversizedAnswersAreUnreadable) {
    // Three bytes cannot hold another 13-byte header, so they must count as a block cut short and
    // not be dropped in silence.
    std::vector<std::uint8_t> trailing = kTwoBlocks;
    trailing.insert(trailing.end(), {1, 2, 3});
    AccurateRipDiscId otherIds = kDisc;
    // Flips the lowest bit, 0x0004d5e6 to 0x0004d5e7: the smallest difference there can be, in one
    // identifier only.
    otherIds.id2 ^= 1;
    AccurateRipDiscId otherCount = kDisc;
    // The other identifiers stay those of kDisc, so the track count alone has to give this block
    // away.
    otherCount.trackCount = 2;
    // Grows by 80 bytes a turn until it passes the limit. It is made of good blocks throughout, so
    // its size is the only ground for refusing it.
    std::vector<std::uint8_t> oversized;
    while (oversized.size() <= kMaxAccurateRipAnswerBytes) oversized = joined({oversized, kTwoBlocks});
    // Its first byte, '<', reads as a count of 60 tracks, which would need 13 + 60 x 9 = 553
    // bytes, while the page has 39. The message expected is still the one about identifiers, so
    // those have to be compared before the length of the entries.
    const std::string html = "<html><body>404 Not Found</body></html>";
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        // A piece of the message that tells the grounds for refusal apart, so that a case cannot
        // pass by being refused for the wrong reason.
        const char *said;
    };
    // The 7-byte header ends halfway through id2: one byte of count, four of id1 and two of id2.
    // The 79-byte answer lacks only the last byte of its second block, so its first block is whole
    // and must be thrown away with the rest.
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"header cut short", std::vector<std::uint8_t>(kTwoBlocks.begin(), kTwoBlocks.begin() + 7), "cut short"},
        {"entries cut short", std::vector<std::uint8_t>(kTwoBlocks.begin(), kTwoBlocks.end() - 1), "cut short"},
        {"bytes after the last block", trailing, "cut short"},
        {"a block for other identifiers", joined({kTwoBlocks, block(otherIds, {{1, 1, 1}, {1, 2, 2}, {1, 3, 3}})}),
         "not 003-"},
        {"a block for another track count", block(otherCount, {{1, 1, 1}, {1, 2, 2}}), "not 003-"},
        {"a web page", std::vector<std::uint8_t>(html.begin(), html.end()), "not 003-"},
        {"oversized", oversized, "more than"},
    };
    for (const Case &c : cases) {
        const AccurateRipAnswer answer = parse(c.bytes);
        EXPECT_FALSE(answer.readable) << c.name;
        // Searching backwards from position 0 can match only at position 0, which makes this a
        // test of how the message starts.
        EXPECT_EQ(answer.error.rfind("database answer unreadable: ", 0), 0u) << c.name << ": " << answer.error;
        EXPECT_NE(answer.error.find(c.said), std::string::npos) << c.name << ": " << answer.error;
        // Several cases begin with a good block. A refused answer must not keep it, or a caller
        // could judge tracks by half an answer.
        EXPECT_TRUE(answer.blocks.empty()) << c.name;
        // The checksums passed are ones the good blocks vouch for, yet the verdict has to be
        // Unavailable: an answer that cannot be read speaks neither for a rip nor against it.
        EXPECT_EQ(judgeTrack(answer, 1, kRip[0].v1, kRip[0].v2).status, AccurateRipStatus::Unavailable) << c.name;
    }
}

// Every cut of a good answer and random bytes: read or refused, never a
// crash or a read past the end (the sanitizer build watches).
TEST(AccurateRipAnswerReading, EveryCutAndRandomBytesAreSafe) {
    // Both blocks hold three tracks and so have the same size, 40 of the 80 bytes.
    const std::size_t blockBytes = kTwoBlocks.size() / 2;
    // Runs from no bytes at all up to and including the whole answer, so both good sizes are met
    // on the way.
    for (std::size_t size = 0; size <= kTwoBlocks.size(); ++size) {
        // Each cut gets a vector of its own. With a pointer into kTwoBlocks and a shorter size, a
        // read past the cut would land on valid bytes and the sanitizer would see nothing.
        std::vector<std::uint8_t> cut(kTwoBlocks.begin(), kTwoBlocks.begin() + static_cast<long>(size));
        const AccurateRipAnswer answer = parse(cut);
        // A cut at 40 bytes leaves the first block whole and is a good answer in its own right; at
        // 39, 41 or 79 something is left hanging.
        EXPECT_EQ(answer.readable, size == blockBytes || size == 2 * blockBytes) << size;
    }
    // A fixed seed gives the same bytes in each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> bytes(random() % 200);
        for (auto &b : bytes) b = static_cast<std::uint8_t>(random());
        // Done in odd rounds only. Left to chance, the first byte would be 3 about once in 256
        // rounds.
        if (!bytes.empty() && round % 2) bytes[0] = 3;  // a plausible count
        const AccurateRipAnswer answer = parse(bytes);
        // Random bytes might form a good block by luck, so being readable is allowed. Being
        // readable without blocks is not: that is how a disc missing from the database is told,
        // and bytes that came back must not turn into it.
        EXPECT_FALSE(answer.readable && answer.blocks.empty());
    }
}

TEST(AccurateRipVerdicts, EachTrackByItsBestMatch) {
    const AccurateRipAnswer answer = parse(kTwoBlocks);
    // Readable with no blocks is the form an answer takes when the database has nothing for the
    // disc.
    AccurateRipAnswer unknownDisc;
    unknownDisc.readable = true;
    struct Case {
        const char *name;
        // A reference, so the answers have to outlive the table; both are declared before it.
        const AccurateRipAnswer &answer;
        int track;
        Sums sums;
        AccurateRipStatus status;
        // The total adds up the track's confidences over the blocks, whether they match or not:
        // track 1 has 3 + 9 = 12 and track 2 has 4 + 5 = 9. The confidence is that of the matching
        // entry alone, so track 2 matched by v1 gives 4 of 9.
        int version, confidence, total;
    };
    const Case cases[] = {
        {"v2 in one block and v1 in another: v2 counts", answer, 1, kRip[0], AccurateRipStatus::Accurate, 2, 9, 12},
        {"v1 only", answer, 2, kRip[1], AccurateRipStatus::Accurate, 1, 4, 9},
        {"v2 only", answer, 2, {0x0badbad1, 0x0badbad2}, AccurateRipStatus::Accurate, 2, 5, 9},
        {"neither", answer, 3, kRip[2], AccurateRipStatus::NotAccurate, 0, 0, 2},
        {"a changed rip", answer, 1, {kRip[0].v1 ^ 4, kRip[0].v2 ^ 4}, AccurateRipStatus::NotAccurate, 0, 0, 12},
        {"a track beyond the disc", answer, 4, kRip[0], AccurateRipStatus::NotInDatabase, 0, 0, 0},
        {"the disc is not in the database", unknownDisc, 1, kRip[0], AccurateRipStatus::NotInDatabase, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const AccurateRipVerdict verdict = judgeTrack(c.answer, c.track, c.sums.v1, c.sums.v2);
        EXPECT_EQ(verdict.status, c.status) << c.name;
        EXPECT_EQ(verdict.version, c.version) << c.name;
        EXPECT_EQ(verdict.confidence, c.confidence) << c.name;
        EXPECT_EQ(verdict.totalConfidence, c.total) << c.name;
    }
    // Only a zero-confidence place for the track: nobody vouches for it.
    const AccurateRipAnswer empty = parse(block(kDisc, {{0, 0x11111111, 0}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(judgeTrack(empty, 1, kRip[0].v1, kRip[0].v2).status, AccurateRipStatus::NotInDatabase);
    EXPECT_STREQ(accurateRipStatusText(AccurateRipStatus::NotAccurate), "not accurate");
    EXPECT_STREQ(accurateRipStatusText(AccurateRipStatus::NotInDatabase), "not in database");
}

// ---- getting answers --------------------------------------------------------

namespace {

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// this returns.
void writeBytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The database's folders for kDisc below `root`, with `bytes` as its file.
void placeInFolder(const std::string &root, const std::vector<std::uint8_t> &bytes) {
    const std::string path = accurateRipDatabasePath(kDisc);
    std::string folder = root;
    // Each slash found ends the name of one more folder, so 3, 3/c and 3/c/2 are made in that
    // order, parents first. The step past the slash is needed, or find would return the same one
    // again without end.
    for (std::size_t slash = 0; (slash = path.find('/', slash)) != std::string::npos; ++slash) {
        folder = root + "/" + path.substr(0, slash);
        // The result is ignored because a folder left by an earlier call is as good as a new one.
        // The root itself is not made here and must exist.
        mkdir(folder.c_str(), 0755);
    }
    writeBytes(root + "/" + path, bytes);
}

}  // namespace

TEST(AccurateRipLookUp, FromAFolderLaidOutLikeTheDatabase) {
    testsupport::TempDir dir("ardb");
    ASSERT_TRUE(dir.made());
    const std::string db = dir.path("db");
    mkdir(db.c_str(), 0755);
    // The three folders are the last three hex digits of id1, last one first: 0x0001b2c3 gives 3,
    // c, 2. The lookups by folder and by HTTP both rest on this path.
    EXPECT_EQ(accurateRipDatabasePath(kDisc), "3/c/2/dBAR-003-0001b2c3-0004d5e6-1f02e003.bin");

    // The folder is there but the file is not, which means a disc nobody has submitted: a readable
    // answer and no error.
    AccurateRipAnswer missing = lookUpAccurateRip({db}, kDisc);
    EXPECT_TRUE(missing.readable) << missing.error;
    EXPECT_EQ(judgeTrack(missing, 1, kRip[0].v1, kRip[0].v2).status, AccurateRipStatus::NotInDatabase);

    placeInFolder(db, kTwoBlocks);
    AccurateRipAnswer found = lookUpAccurateRip({db}, kDisc);
    ASSERT_TRUE(found.readable) << found.error;
    EXPECT_EQ(found.blocks.size(), 2u);
    EXPECT_EQ(judgeTrack(found, 1, kRip[0].v1, kRip[0].v2).status, AccurateRipStatus::Accurate);

    // Here the database folder itself is missing. Nothing can be concluded about the disc, so this
    // must not look like the missing file above.
    const AccurateRipAnswer noFolder = lookUpAccurateRip({dir.path("nothing here")}, kDisc);
    EXPECT_FALSE(noFolder.readable);
    EXPECT_NE(noFolder.error.find("database unavailable: no database folder"), std::string::npos) << noFolder.error;
    EXPECT_EQ(judgeTrack(noFolder, 1, kRip[0].v1, kRip[0].v2).status, AccurateRipStatus::Unavailable);

    // A FIFO in the file's place would block a plain read for good.
    const std::string file = db + "/" + accurateRipDatabasePath(kDisc);
    // mkfifo fails on a name that exists, so the good file has to go first.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    const AccurateRipAnswer fifo = lookUpAccurateRip({db}, kDisc);
    EXPECT_FALSE(fifo.readable);
    EXPECT_NE(fifo.error.find("not a regular file"), std::string::npos) << fifo.error;

    const AccurateRipAnswer scheme = lookUpAccurateRip({"ftp://example.org/db"}, kDisc);
    EXPECT_NE(scheme.error.find("only http://"), std::string::npos) << scheme.error;
}

namespace {

// A small HTTP server on 127.0.0.1 for one test: answers GET requests for the
// paths it knows with their bytes, for "/broken/..." with 500, and for every
// other path with 404. It ends when destroyed.
class LoopbackServer {
public:
    explicit LoopbackServer(std::map<std::string, std::vector<std::uint8_t>> files) : files_(std::move(files)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port asked for is 0 and the system picks a free one; getsockname then
        // tells which. Tests running side by side therefore do not fight over a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A failure here leaves port_ at 0 with no thread started, and the test checks the port
        // before using the server. Since listen has succeeded before the port is handed out, a
        // client that is quicker than the thread waits in the queue.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: ask the thread to stop, wait for it, and only then close the socket,
    // which the thread polls until it ends. With no request in progress the wait is about 50 ms at
    // most.
    ~LoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // Waits in slices of 50 ms so that stop_ is looked at regularly. A bare accept would
            // block until some client came, and the destructor would wait with it.
            if (poll(&waiting, 1, 50) <= 0) continue;
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            answer(connection);
            close(connection);
        }
    }

    void answer(int connection) {
        // Two seconds for each receive: a client that connects and sends nothing must not hold up
        // the thread, and through it the destructor.
        timeval limit{2, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string request;
        char buffer[1024];
        // A request may arrive in several pieces, so bytes are collected until the blank line that
        // ends the headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // The path lies between the first two spaces: in "GET /db/x HTTP/1.1" it starts at 4 and
        // is 5 characters long. The method itself is not looked at.
        const std::size_t pathStart = request.find(' ') + 1;
        const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
        auto file = files_.find(path);
        std::string status = "404 Not Found";
        std::vector<std::uint8_t> body;
        if (path.rfind("/broken/", 0) == 0) {
            status = "500 Internal Server Error";
        } else if (file != files_.end()) {
            status = "200 OK";
            body = file->second;
        }
        const std::string head = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL, because a client may hang up before it has taken the whole body, as one
        // may with the oversized answer, and SIGPIPE would then end the test program.
        send(connection, head.data(), head.size(), MSG_NOSIGNAL);
        send(connection, body.data(), body.size(), MSG_NOSIGNAL);
    }

    std::map<std::string, std::vector<std::uint8_t>> files_;
    int listener_ = -1;
    int port_ = 0;
    // Set by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback port nothing listens on: bound, then let go.
int closedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    // The number is free again once the socket is closed, so a connection to it is refused at once
    // instead of waiting for a time limit.
    close(s);
    return ntohs(address.sin_port);
}

// Limits in milliseconds, so that a lookup that goes wrong fails the test within seconds and does
// not hang it.
AccurateRipSource quick(const std::string &location) {
    AccurateRipSource source{location};
    source.connectTimeoutMs = 2000;
    source.timeoutMs = 5000;
    return source;
}

}  // namespace

TEST(AccurateRipLookUp, OverHttpFromALoopbackServer) {
    std::vector<std::uint8_t> oversized(kMaxAccurateRipAnswerBytes + 4096, 3);
    AccurateRipDiscId big = kDisc;
    // Gives the path folders 0/0/1, so the oversized file has its own place on the same server
    // beside kDisc's.
    big.id1 = 0x00000100;
    LoopbackServer server(
        {{"/db/" + accurateRipDatabasePath(kDisc), kTwoBlocks}, {"/db/" + accurateRipDatabasePath(big), oversized}});
    ASSERT_NE(server.port(), 0);

    const AccurateRipAnswer found = lookUpAccurateRip(quick(server.url() + "/db"), kDisc);
    ASSERT_TRUE(found.readable) << found.error;
    EXPECT_EQ(found.blocks.size(), 2u);
    EXPECT_EQ(judgeTrack(found, 2, kRip[1].v1, kRip[1].v2).version, 1);

    // The same base address with a slash at its end: the two parts must be joined by one slash,
    // not two, or the server would not know the path.
    const FetchedAnswer fetched = fetchAccurateRipAnswer(quick(server.url() + "/db/"), kDisc);
    EXPECT_EQ(fetched.where, server.url() + "/db/" + accurateRipDatabasePath(kDisc));
    EXPECT_EQ(fetched.bytes, kTwoBlocks);

    AccurateRipDiscId unknown = kDisc;
    // One off in id2 makes a path the server does not have. Its 404 has to be taken as "not in the
    // database", like the missing file in a folder.
    unknown.id2 += 1;
    const AccurateRipAnswer notThere = lookUpAccurateRip(quick(server.url() + "/db"), unknown);
    EXPECT_TRUE(notThere.readable) << notThere.error;
    EXPECT_EQ(judgeTrack(notThere, 1, 1, 2).status, AccurateRipStatus::NotInDatabase);

    const AccurateRipAnswer tooBig = lookUpAccurateRip(quick(server.url() + "/db"), big);
    EXPECT_FALSE(tooBig.readable);
    EXPECT_NE(tooBig.error.find("database answer unreadable"), std::string::npos) << tooBig.error;

    // A 500 says something about the server and nothing about the disc, so unlike the 404 it must
    // not give a readable answer.
    const AccurateRipAnswer broken = lookUpAccurateRip(quick(server.url() + "/broken"), kDisc);
    EXPECT_FALSE(broken.readable);
    EXPECT_NE(broken.error.find("answered 500"), std::string::npos) << broken.error;

    const AccurateRipAnswer offline =
        lookUpAccurateRip(quick("http://127.0.0.1:" + std::to_string(closedPort()) + "/db"), kDisc);
    EXPECT_FALSE(offline.readable);
    EXPECT_EQ(offline.error.rfind("database unavailable: ", 0), 0u) << offline.error;
    EXPECT_EQ(judgeTrack(offline, 1, kRip[0].v1, kRip[0].v2).status, AccurateRipStatus::Unavailable);
}
