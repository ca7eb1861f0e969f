// Libraries loaded at run time: a real system library, and the failures a
// host must be able to report.
#include "platform/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using Cosine = double (*)(double);

TEST(Module, LoadsALibraryAndCallsWhatItExports) {
    platform::Module libm;
    std::string error;
    ASSERT_TRUE(libm.load("libm.so.6", error)) << error;
    auto cosine = reinterpret_cast<Cosine>(libm.function("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(reinterpret_cast<Cosine>(platform::lookUpByName(&libm, "cos", 7)), cosine);

    EXPECT_EQ(libm.function("no_such_function_here"), nullptr);
    EXPECT_EQ(libm.function(nullptr), nullptr);
    // No ordinals here.
    EXPECT_EQ(libm.functionByOrdinal(1), nullptr);
    EXPECT_EQ(platform::lookUpByOrdinal(&libm, "cos", 1), nullptr);

    libm.unload();
    EXPECT_FALSE(libm.loaded());
    EXPECT_EQ(libm.function("cos"), nullptr);
}

TEST(Module, AFileThatIsNoLibraryIsRefusedWithTheReason) {
    for (const std::string path : {"/nonexistent/dir/libnothing.so", "/etc/hostname", ""}) {
        SCOPED_TRACE(path);
        platform::Module module;
        std::string error;
        EXPECT_FALSE(module.load(path, error));
        EXPECT_FALSE(module.loaded());
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(module.function("main"), nullptr);
    }
    EXPECT_EQ(platform::lookUpByName(nullptr, "cos", 1), nullptr);
}

TEST(Module, LoadingAgainReplacesTheLibrary) {
    platform::Module module;
    std::string error;
    ASSERT_TRUE(module.load("libm.so.6", error)) << error;
    EXPECT_FALSE(module.load("/nonexistent/libnothing.so", error));
    EXPECT_EQ(module.function("cos"), nullptr);
}

// A host keeps a plug-in loaded to the end of the process (its libraries
// would take what they allocated with them): after keepLoaded the library
// outlives its Module, where an unloaded one is gone. zlib stands in, a
// library nothing else here has loaded.
TEST(Module, ALibraryKeptLoadedOutlivesItsModule) {
    const char *path = "libz.so.1";
    auto stillLoaded = [&] {
        void *handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);  // finds it, loads nothing
        if (handle) dlclose(handle);
        return handle != nullptr;
    };
    std::string error;
    ASSERT_FALSE(stillLoaded()) << "this test needs a library the process has not loaded";
    {
        platform::Module unloaded;
        ASSERT_TRUE(unloaded.load(path, error)) << error;
        EXPECT_TRUE(stillLoaded());
    }
    EXPECT_FALSE(stillLoaded());
    {
        platform::Module kept;
        ASSERT_TRUE(kept.load(path, error)) << error;
        kept.keepLoaded();
        EXPECT_FALSE(kept.loaded());
    }
    EXPECT_TRUE(stillLoaded());
}

}  // namespace
