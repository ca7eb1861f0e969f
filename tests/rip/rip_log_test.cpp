// The sealed rip log: the last line holds the SHA-256 of the text above it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ripcore/rip_log.h"
#include "testsupport/files.h"

using namespace ripcore;

namespace {

// AnyChangeBreaksTheSeal looks for "+6" in this text and repeats the lines with "-6", so the
// offset line must stay in step with that test.
RipLog sampleLog() {
    RipLog log;
    log.add("cdrip 1.0, libcdio 2.1.0");
    log.add("Read offset correction: +6");
    log.add("Track 1: copy OK, CRC32 1a2b3c4d, AccurateRip: accurate (v2, confidence 7)");
    return log;
}

}  // namespace

// The checksum line of a fixed text, against the digest sha256sum gives for
// the same bytes ("a\nb\n").
TEST(RipLog, SealIsTheSha256OfTheLinesAbove) {
    RipLog log;
    log.add("a");
    log.add("b");
    // The digest covers the line end of the last text line as well, and the sealing line ends in a
    // line end of its own.
    EXPECT_EQ(log.sealed(), std::string("a\nb\n") + kLogSealPrefix +
                                "911169ddaaf146aff539f58c26c489af3b892dff0fe283c1c264c65ae5aa59a2\n");
}

TEST(RipLog, AnyChangeBreaksTheSeal) {
    const std::string sealed = sampleLog().sealed();
    EXPECT_EQ(checkLogSeal(sealed), LogSeal::Intact);
    // Every single character changed in turn, in the text and in the line.
    int changed = 0;
    // The loop stops short of the final line end; dropping that one is a case in
    // SealsThatAreNotThere.
    for (std::size_t at = 0; at + 1 < sealed.size(); ++at) {
        std::string altered = sealed;
        // The replacement differs from what was there in each case: '0' becomes '1' and anything
        // else becomes '0'.
        altered[at] = altered[at] == '0' ? '1' : '0';
        const LogSeal seal = checkLogSeal(altered);
        EXPECT_NE(seal, LogSeal::Intact) << "change at " << at;
        // Damage to the sealing line itself may leave no seal to recognise, so each change need
        // only be not Intact, while Changed is counted and expected for more than half.
        changed += seal == LogSeal::Changed;
    }
    EXPECT_GT(changed, static_cast<int>(sealed.size()) / 2);
    // One character of the text changes the checksum line itself.
    RipLog other;
    other.add("cdrip 1.0, libcdio 2.1.0");
    other.add("Read offset correction: -6");
    other.add("Track 1: copy OK, CRC32 1a2b3c4d, AccurateRip: accurate (v2, confidence 7)");
    const std::string otherSealed = other.sealed();
    EXPECT_NE(otherSealed.substr(otherSealed.rfind(kLogSealPrefix)), sealed.substr(sealed.rfind(kLogSealPrefix)));
    std::string edited = sealed;
    // Overwrites the '+' alone, giving "-6" under the seal made for "+6".
    edited[edited.find("+6")] = '-';
    EXPECT_EQ(checkLogSeal(edited), LogSeal::Changed);
}

TEST(RipLog, SealsThatAreNotThere) {
    const std::string sealed = sampleLog().sealed();
    // The sealing line starts here, so the text cut at this point still ends in a whole line.
    const std::size_t sealStart = sealed.rfind(kLogSealPrefix);
    struct Case {
        const char *name;
        std::string text;
        LogSeal seal;
    };
    // Missing means that the last line is no sealing line. Changed means that there is one, but it
    // does not fit the text or has lost its exact form.
    const Case cases[] = {
        {"empty", "", LogSeal::Missing},
        {"no sealing line", sealed.substr(0, sealStart), LogSeal::Missing},
        {"a line added after it", sealed + "one more\n", LogSeal::Missing},
        {"a line removed above it", sealed.substr(sealed.find('\n') + 1), LogSeal::Changed},
        {"its line end dropped", sealed.substr(0, sealed.size() - 1), LogSeal::Changed},
        {"CRLF line ends",
         [&] {
             std::string crlf;
             // Each line end becomes two characters, the sealing line's own included.
             for (char c : sealed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         LogSeal::Changed},
    };
    for (const Case &c : cases) EXPECT_EQ(checkLogSeal(c.text), c.seal) << c.name;
}

TEST(RipLog, LineEndsInsideALine) {
    RipLog log;
    log.add("one\r\ntwo");
    // A line end inside an added line is stored as a bare '\n', so one add gives two lines, 8
    // characters in all, and the seal still fits.
    EXPECT_EQ(log.sealed().substr(0, 8), "one\ntwo\n");
    EXPECT_EQ(checkLogSeal(log.sealed()), LogSeal::Intact);
}

TEST(RipLog, WrittenFileReadsBackIntact) {
    testsupport::TempDir dir("riplog");
    ASSERT_TRUE(dir.made());
    std::string error;
    ASSERT_TRUE(writeLogFile(dir.path("rip.log"), sampleLog(), error)) << error;
    EXPECT_EQ(checkLogSeal(testsupport::readFile(dir.path("rip.log"))), LogSeal::Intact);
    EXPECT_FALSE(writeLogFile(dir.path("no such folder/rip.log"), sampleLog(), error));
    EXPECT_NE(error.find("no such folder/rip.log"), std::string::npos) << error;
    // On Linux this device opens normally but refuses writes for want of space, so the failure has
    // to be noticed in writing or closing, not in opening.
    EXPECT_FALSE(writeLogFile("/dev/full", sampleLog(), error));
}
