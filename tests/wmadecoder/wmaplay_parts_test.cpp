// Pieces of the player host: its output module (pausing, the gate, stopping)
// and the reading and printing of tag records.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host_output.h"
#include "tag_printer.h"

namespace {

// Appends each block to a string that it borrows but does not own, so the string has to outlive
// the sink. Both calls report success, which leaves the output module as the only source of
// failures here.
class MemorySink : public wmaplay::PcmSink {
public:
    explicit MemorySink(std::string *into) : into_(into) {}
    bool write(const char *data, std::size_t length) override {
        into_->append(data, length);
        return true;
    }
    bool finish() override { return true; }

private:
    std::string *into_;
};

// One output per process: each test runs in a process of its own.
class HostOutputTest : public ::testing::Test {
protected:
    void SetUp() override { output_.attach(std::make_unique<MemorySink>(&stored_)); }
    int write(const std::string &bytes) {
        return out_->Write(const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()));
    }
    wmaplay::HostOutput &output_ = wmaplay::HostOutput::instance();
    Out_Module *out_ = output_.module();
    std::string stored_;
};

// With the pause on, "cd" and "ef" are held; resuming releases them in the order they came, so the
// count ends at 2 + 4 = 6 bytes.
TEST_F(HostOutputTest, PausingHoldsBlocksAndReportsPlayingUntilResumed) {
    write("ab");
    EXPECT_EQ(out_->IsPlaying(), 0);
    out_->Pause(1);
    write("cd");
    write("ef");
    EXPECT_EQ(stored_, "ab");
    EXPECT_EQ(out_->IsPlaying(), 1);
    out_->Pause(0);
    EXPECT_EQ(stored_, "abcdef");
    EXPECT_EQ(out_->IsPlaying(), 0);
    EXPECT_EQ(output_.bytesWritten(), 6u);
}

TEST_F(HostOutputTest, CloseWritesWhatIsHeldUnlessStopping) {
    out_->Pause(1);
    write("held");
    out_->Close();
    EXPECT_EQ(stored_, "held");
    // The pause outlasts Close(), so "more" never reaches the sink: it is held here and then
    // dropped by the discard, along with "dropped". Both Close() calls are still counted.
    write("more");
    output_.discardFromNowOn();
    write("dropped");
    out_->Close();
    EXPECT_EQ(stored_, "held");
    EXPECT_EQ(output_.closeCalls(), 2);
}

// A block that crosses the gate goes out up to it; its rest waits.
TEST_F(HostOutputTest, TheGateHoldsTheWriterExactlyThereUntilMoved) {
    // The gate is a byte position. "1234" fits below 6, and "5678" is split into "56" before it
    // and "78" behind it. That second write blocks, so it needs a thread of its own.
    output_.moveGate(6);
    write("1234");
    std::thread writer([this] { write("5678"); });
    // Polls for about two seconds at most, so a writer that never reaches the gate fails the
    // checks below instead of hanging the loop.
    for (int i = 0; i < 2000 && !output_.waitingAtGate(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(output_.waitingAtGate());
    EXPECT_TRUE(output_.heardUpToGate());
    EXPECT_EQ(stored_, "123456");
    EXPECT_EQ(output_.bytesWritten(), 6u);
    // The gate must open before join(), because the writer returns from its write only once the
    // gate lets the rest through.
    output_.openGate();
    writer.join();
    EXPECT_EQ(stored_, "12345678");
    EXPECT_FALSE(output_.waitingAtGate());
}

TEST_F(HostOutputTest, PlayedTimeIsWhatLeftTheOutputNotWhatIsHeld) {
    // 176400 bytes are 44100 frames of 4 bytes, which the output counts as 1000 ms.
    const std::string second(176400, 'x');
    write(second);
    out_->Pause(1);
    write(second);
    EXPECT_EQ(out_->GetOutputTime(), 1000);
    EXPECT_EQ(out_->GetWrittenTime(), 2000);
    out_->Pause(0);
    EXPECT_EQ(out_->GetOutputTime(), 2000);
}

TEST_F(HostOutputTest, EmptyAndNegativeBlocksAreIgnored) {
    EXPECT_EQ(out_->Write(nullptr, 0), 0);
    EXPECT_EQ(out_->Write(nullptr, -5), 0);
    EXPECT_EQ(output_.bytesWritten(), 0u);
    EXPECT_TRUE(output_.finishSink());
}

// The WAV writer gathers blocks into large writes: what libsndfile reads
// back is every byte given, whatever the blocks' sizes (some end inside a
// frame, some are larger than the gathering buffer).
TEST(WavSink, StoresEveryByteInOrderWhateverTheBlocks) {
    // mkstemp() reserves a unique name by creating an empty file. The WAV goes beside it with a
    // suffix added, so there are two files to remove at the end.
    char name[] = "/tmp/wmaplay_wav_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = std::string(name) + ".wav";
    // 3149732 bytes make exactly 787433 four-byte frames, so the frame count read back leaves no
    // byte unchecked.
    std::string bytes(3 * 1024 * 1024 + 4 * 1001, '\0');
    uint32_t x = 7;
    for (char &c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    std::string error;
    std::unique_ptr<wmaplay::PcmSink> sink = wmaplay::openPcmSink(path, error);
    ASSERT_TRUE(sink) << error;
    // The first six sizes add up to 1060877 bytes; the seventh is cut to the 2088855 that remain,
    // so one pass uses each size once.
    const std::size_t sizes[] = {1, 3, 8192, 7, (1 << 20) + 5, 4093, 2 * 1024 * 1024};
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t n = std::min(sizes[i % 7], bytes.size() - at);
        ASSERT_TRUE(sink->write(bytes.data() + at, n));
        at += n;
    }
    // Gathered bytes may still be in memory, so the sink has to be finished before the file is
    // read.
    ASSERT_TRUE(sink->finish());
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    std::string back(bytes.size(), '\0');
    EXPECT_EQ(sf_readf_short(file, reinterpret_cast<short *>(&back[0]), static_cast<sf_count_t>(bytes.size() / 4)),
              static_cast<sf_count_t>(bytes.size() / 4));
    sf_close(file);
    EXPECT_TRUE(back == bytes);
    unlink(path.c_str());
    unlink(name);
}

// The record points into the caller's string, which must stay alive and unmoved; such a record
// must not go to freeTagRecord().
TagRecord recordOf(std::string &bytes, uint32_t used) {
    return TagRecord{bytes.data(), static_cast<uint32_t>(bytes.size()), used};
}

TEST(TagPrinter, EntriesAreReadUpToUsedAndABrokenTailIsIgnored) {
    using E = wmaplay::TagEntries;
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t used;
        E entries;
    };
    // Lengths are given explicitly because the texts contain NULs, at which a plain literal would
    // be cut.
    const Case cases[] = {
        {"empty", std::string(16, '\0'), 0, {}},
        {"two entries", std::string("Title\0A\0Artist\0B\0\0\0", 19), 17, {{"Title", "A"}, {"Artist", "B"}}},
        {"exactly full", std::string("K\0V\0", 4), 4, {{"K", "V"}}},
        {"value without its terminator", std::string("K\0V\0K2\0VV", 9), 9, {{"K", "V"}}},
        {"key without a value", std::string("K\0V\0K2\0", 7), 7, {{"K", "V"}}},
        {"used beyond size", std::string("K\0V\0", 4), 4000, {{"K", "V"}}},
        {"empty value", std::string("K\0\0", 3), 3, {{"K", ""}}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        TagRecord record = recordOf(c.bytes, c.used);
        EXPECT_EQ(wmaplay::entriesOf(record), c.entries);
    }
    TagRecord none{nullptr, 0, 10};
    EXPECT_TRUE(wmaplay::entriesOf(none).empty());
}

// There is no result to check: the test passes if neither call crashes. The record and its buffer
// are separate heap blocks, and both belong to freeTagRecord() after the call.
TEST(TagPrinter, FreeingTakesNullAndOwnedRecords) {
    wmaplay::freeTagRecord(nullptr);
    auto *record = static_cast<TagRecord *>(std::calloc(1, sizeof(TagRecord)));
    record->buffer = static_cast<char *>(std::calloc(1, 8192));
    wmaplay::freeTagRecord(record);
}

}  // namespace
