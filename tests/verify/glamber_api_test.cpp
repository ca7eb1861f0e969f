// Binding glamber's export table through a host's lookup: which export each
// member gets, what a missing export leaves, and arguments out of bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "glamber/glamber_api.h"

namespace {

// name -> ordinal, read from the export table the Windows build links.
std::map<std::string, int> ordinalsOfDefFile() {
    std::ifstream def(GLAMBER_DEF_PATH);
    EXPECT_TRUE(def) << GLAMBER_DEF_PATH;
    std::map<std::string, int> ordinals;
    const std::regex entry(R"(^\s+(\w+)\s+@(\d+)\s*$)");
    std::smatch m;
    for (std::string line; std::getline(def, line);)
        if (std::regex_match(line, m, entry)) ordinals[m[1]] = std::stoi(m[2]);
    return ordinals;
}

// A library that is a set of names: each lookup is recorded, and a name that
// is present yields a distinct function per ordinal.
struct FakeLibrary {
    std::set<std::string> absent;
    std::vector<std::pair<std::string, int>> lookups;
};

template <int N>
void marker() {}
constexpr GlamberFunction kMarkers[] = {marker<1>, marker<2>, marker<3>, marker<4>,
                                        marker<5>, marker<6>, marker<7>, marker<8>};

GlamberFunction fakeLookup(void *library, const char *name, int ordinal) {
    auto *fake = static_cast<FakeLibrary *>(library);
    fake->lookups.emplace_back(name, ordinal);
    if (fake->absent.count(name) || ordinal < 1 || ordinal > 8) return nullptr;
    return kMarkers[ordinal - 1];
}

GlamberFunction anyFunction(const void *member) {
    GlamberFunction f;
    std::memcpy(&f, member, sizeof f);
    return f;
}

// The members in ordinal order, as plain functions.
std::vector<GlamberFunction> membersOf(const GlamberApi &api) {
    return {anyFunction(&api.setHostRead),
            anyFunction(&api.createContext),
            anyFunction(&api.setMode),
            anyFunction(&api.readSector),
            anyFunction(&api.readSectorWithRetries),
            anyFunction(&api.releaseContext),
            anyFunction(&api.setOverlap),
            anyFunction(&api.setRange)};
}

TEST(GlamberApi, EachMemberIsTheExportOfItsNameWithTheOrdinalOfTheExportTable) {
    const std::map<std::string, int> def = ordinalsOfDefFile();
    ASSERT_EQ(def.size(), 8u);
    FakeLibrary library;
    GlamberApi api{};
    ASSERT_EQ(glamberBind(&api, &library, fakeLookup, nullptr, 0), 0);

    ASSERT_EQ(library.lookups.size(), 8u);
    // The members are declared in ordinal order, and each asked for by the
    // name the export table gives that ordinal.
    const std::vector<std::string> memberExports = {"fmp31", "fmp32", "fmp33", "fmp35",
                                                    "fmp36", "fmp37", "fmp38", "fmp39"};
    const std::vector<GlamberFunction> members = membersOf(api);
    for (size_t i = 0; i < 8; ++i) {
        const auto &[name, ordinal] = library.lookups[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(name, memberExports[i]);
        EXPECT_EQ(ordinal, def.at(name));
        EXPECT_EQ(members[i], kMarkers[ordinal - 1]);
        EXPECT_STREQ(glamberExportName(ordinal), name.c_str());
    }
}

TEST(GlamberApi, MissingExportsAreCountedNamedAndLeftNull) {
    const struct {
        std::set<std::string> absent;
        size_t bufferSize;
        int missingCount;
        std::string listed;
    } cases[] = {
        {{}, 64, 0, ""},
        {{"fmp36"}, 64, 1, "fmp36"},
        {{"fmp39", "fmp31"}, 64, 2, "fmp31, fmp39"},
        {{"fmp31", "fmp32", "fmp33", "fmp35", "fmp36", "fmp37", "fmp38", "fmp39"},
         8 * sizeof "fmp31, ",
         8,
         "fmp31, fmp32, fmp33, fmp35, fmp36, fmp37, fmp38, fmp39"},
        // A buffer too small keeps what fits, terminated.
        {{"fmp31", "fmp38"}, 9, 2, "fmp31, f"},
        {{"fmp31"}, 1, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listed + " in " + std::to_string(c.bufferSize));
        FakeLibrary library{c.absent, {}};
        GlamberApi api{};
        std::vector<char> missing(c.bufferSize + 1, '#');  // one guard byte
        EXPECT_EQ(glamberBind(&api, &library, fakeLookup, missing.data(), c.bufferSize), c.missingCount);
        EXPECT_EQ(std::string(missing.data()), c.listed);
        EXPECT_EQ(missing.back(), '#');
        const std::vector<GlamberFunction> members = membersOf(api);
        for (int ordinal = 1; ordinal <= 8; ++ordinal)
            EXPECT_EQ(members[ordinal - 1] == nullptr, c.absent.count(glamberExportName(ordinal)) == 1) << ordinal;
    }
}

TEST(GlamberApi, ArgumentsOutOfBounds) {
    FakeLibrary library{{"fmp33"}, {}};
    GlamberApi api{};
    char missing[] = "untouched";
    EXPECT_EQ(glamberBind(nullptr, &library, fakeLookup, missing, sizeof missing), -1);
    EXPECT_EQ(glamberBind(&api, &library, nullptr, missing, sizeof missing), -1);
    EXPECT_STREQ(missing, "untouched");
    EXPECT_TRUE(library.lookups.empty());
    // No room for names: the count still tells.
    EXPECT_EQ(glamberBind(&api, &library, fakeLookup, nullptr, 100), 1);
    EXPECT_EQ(glamberBind(&api, &library, fakeLookup, missing, 0), 1);
    EXPECT_STREQ(missing, "untouched");

    for (int ordinal : {-1, 0, 9, 34, 1 << 30}) EXPECT_EQ(glamberExportName(ordinal), nullptr) << ordinal;
}

}  // namespace
