// A track's spool while the ripper writes it: a reader that starts first
// gets exactly what is written, as it is written; giving up the track wakes
// and fails every reader; the file goes with its last holder.
#include "ripcore/track_spool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/files.h"

namespace {

constexpr std::uint64_t kFrames = 4 * 588;

class TrackSpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        file_ = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(file_, nullptr);
        spool_ = ripcore::TrackSpool::open(path_, kFrames, &leftovers_, error_);
        ASSERT_TRUE(spool_) << error_;
    }
    void TearDown() override {
        if (file_) std::fclose(file_);
    }

    // Frames [first, first + count) of a known pattern, written and announced.
    void write(std::uint64_t first, std::uint64_t count) {
        std::vector<std::int16_t> pcm(2 * count);
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = pattern(2 * first + i);
        ASSERT_EQ(std::fwrite(pcm.data(), 4, count, file_), count);
        ASSERT_EQ(std::fflush(file_), 0);
        spool_->written(first + count);
    }
    static std::int16_t pattern(std::size_t sample) { return static_cast<std::int16_t>(sample * 7919 % 65536); }

    testsupport::TempDir dir_{"track-spool-test"};
    std::string path_ = dir_.path("track01.pcm.part"), error_;
    std::FILE *file_ = nullptr;
    hostcommon::Leftovers leftovers_;
    std::shared_ptr<ripcore::TrackSpool> spool_;
};

// Two readers at once (the encoder and a check, say), each in pieces of its
// own that line up neither with each other nor with the writer's: each
// waits for what it asks and gets exactly what was written.
TEST_F(TrackSpoolTest, ReadersAheadOfTheWriterWaitAndGetTheBytesWritten) {
    struct Reader {
        std::size_t piece;
        std::vector<std::int16_t> got = std::vector<std::int16_t>(2 * kFrames, 0);
        bool allRead = true;
    } readers[] = {{1000}, {1777}};
    std::vector<std::thread> threads;
    for (Reader &r : readers) {
        threads.emplace_back([&] {
            for (std::uint64_t at = 0; at < kFrames; at += r.piece) {
                const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(r.piece, kFrames - at));
                r.allRead = r.allRead && spool_->read(at, count, r.got.data() + 2 * at);
            }
        });
    }
    for (std::uint64_t at = 0; at < kFrames; at += 588) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        write(at, 588);
    }
    spool_->complete();
    for (std::thread &t : threads) t.join();
    for (const Reader &r : readers) {
        SCOPED_TRACE("pieces of " + std::to_string(r.piece));
        EXPECT_TRUE(r.allRead);
        for (std::size_t i = 0; i < r.got.size(); ++i) ASSERT_EQ(r.got[i], pattern(i)) << "sample " << i;
    }
    EXPECT_TRUE(spool_->waitUntilComplete());
    std::int16_t beyond[4];
    EXPECT_FALSE(spool_->read(kFrames - 1, 2, beyond));
}

TEST_F(TrackSpoolTest, GivingUpFailsTheReadersThatWaitAndThoseThatComeLater) {
    write(0, 588);
    bool waitingRead = true, complete = true;
    std::thread reader([&] {
        std::int16_t pcm[2 * 588];
        waitingRead = spool_->read(588, 588, pcm);  // not written yet
    });
    std::thread waiter([&] { complete = spool_->waitUntilComplete(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    spool_->giveUp();
    reader.join();
    waiter.join();
    EXPECT_FALSE(waitingRead);
    EXPECT_FALSE(complete);
    std::int16_t pcm[2 * 588];
    EXPECT_FALSE(spool_->read(0, 588, pcm)) << "a track given up is not read, even where it was written";
    spool_->complete();  // too late: the end stays as it was
    EXPECT_FALSE(spool_->waitUntilComplete());
}

TEST_F(TrackSpoolTest, TheFileGoesWithItsLastHolderOrWithAnInterrupt) {
    std::shared_ptr<const hostcommon::PcmSource> encoder = spool_;
    spool_.reset();
    EXPECT_TRUE(testsupport::fileExists(path_));
    leftovers_.endAll();  // what an interrupt does: the file goes though it is held
    EXPECT_FALSE(testsupport::fileExists(path_));

    std::string error;
    std::fclose(std::fopen(path_.c_str(), "wb"));
    spool_ = ripcore::TrackSpool::open(path_, kFrames, &leftovers_, error);
    ASSERT_TRUE(spool_) << error;
    spool_.reset();
    EXPECT_FALSE(testsupport::fileExists(path_));
    std::fclose(std::fopen(path_.c_str(), "wb"));  // another file under the name, no spool's
    leftovers_.endAll();
    EXPECT_TRUE(testsupport::fileExists(path_)) << "the spool that went took its registration with it";
}

TEST(TrackSpool, AFileThatCannotBeReadIsNoSpool) {
    std::string error;
    EXPECT_FALSE(ripcore::TrackSpool::open("/nonexistent/track01.pcm.part", kFrames, nullptr, error));
    EXPECT_NE(error.find("/nonexistent/track01.pcm.part"), std::string::npos) << error;
}

}  // namespace
