#include "platform/tests/core/TempRoot.h"

#include "platform/common/Text.h"
#include "platform/module/Module.h"
#include "platform/paths/Paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace platform;

namespace {

namespace fs = std::filesystem;

// A library every machine of ours has, with an entry point known by name.
std::string MathLibrary() {
    for (const char* path :
         {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
          "/lib/aarch64-linux-gnu/libm.so.6", "/lib64/libm.so.6"}) {
        if (fs::exists(path)) {
            return path;
        }
    }
    return {};
}

class ModuleTest : public testing::Test {
protected:
    void SetUp() override {
        m_library = MathLibrary();
        if (m_library.empty()) {
            GTEST_SKIP() << "fixture missing: libm (libc6)";
        }
        ASSERT_EQ(m_root.InitStatus(), Status::Success);
    }

    // Places the library under another name in a folder of the C: drive.
    std::string PlaceOnDrive(const std::u16string& windowsFolder, const std::string& name) {
        std::string folder;
        // An ASSERT cannot stand here, because it returns without a value and this function
        // returns a string.
        EXPECT_EQ(ToLinuxPath(windowsFolder, folder), Status::Success);
        fs::create_directories(folder);
        // The copy throws if the target exists, so a test may place each name only once per
        // folder.
        fs::copy_file(m_library, folder + "/" + name);
        return folder;
    }

    TempRoot m_root;
    std::string m_library;
};

TEST_F(ModuleTest, ALibraryIsFoundByPathAndAsksForItsEntryPoints) {
    Module module;
    ASSERT_EQ(Module::Load(FromUtf8(m_library), module), Status::Success);
    auto cosine = reinterpret_cast<double (*)(double)>(module.Procedure("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // Clearing the error first proves that NotFound comes from the failed lookup and is not left
    // over.
    SetLastError(0);
    EXPECT_EQ(module.Procedure("NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(LastError(), Code(Status::NotFound));
    module.Free();
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_EQ(module.Procedure("cos"), nullptr);
}

TEST_F(ModuleTest, WindowsPathsAndNamesMatchIgnoringCase) {
    PlaceOnDrive(u"C:\\Libs", "Maths.DLL");
    Module module;
    EXPECT_EQ(Module::Load(u"c:\\LIBS\\maths.dll", module), Status::Success);
    EXPECT_NE(module.Procedure("cos"), nullptr);
    Module missing;
    EXPECT_EQ(Module::Load(u"C:\\Libs\\other.dll", missing), Status::NotFound);
    EXPECT_FALSE(missing.IsLoaded());
}

TEST_F(ModuleTest, ABareNameIsLookedForInTheSystemDirectoryThenTheCurrentOne) {
    Module module;
    EXPECT_EQ(Module::Load(u"MATHS.DLL", module), Status::NotFound);
    const std::string here = PlaceOnDrive(u"C:\\Here", "maths.dll");
    const fs::path previous = fs::current_path();
    // The current directory belongs to the whole process. Only EXPECT checks follow until it is
    // restored, so a failed one does not leave later tests in this folder.
    fs::current_path(here);
    EXPECT_EQ(Module::Load(u"MATHS.DLL", module), Status::Success);
    // A library in the system directory is found from any current directory.
    const std::string system = PlaceOnDrive(SystemDirectoryPath(), "maths.dll");
    // With this copy gone, the next load can succeed only through the system directory.
    fs::remove(here + "/maths.dll");
    EXPECT_EQ(Module::Load(u"maths.dll", module), Status::Success);
    fs::current_path(previous);
    EXPECT_EQ(Module::Load(u"maths.dll", module), Status::Success);
    fs::remove(system + "/maths.dll");
    // Both copies are gone, so the name must fail although it loaded a moment ago: an earlier load
    // does not answer for a missing file.
    EXPECT_EQ(Module::Load(u"maths.dll", module), Status::NotFound);
}

TEST_F(ModuleTest, AFileThatIsNoLibraryIsRefused) {
    const std::string folder = PlaceOnDrive(u"C:\\Libs", "real.dll");
    // The source lies three levels above the Libs folder, so this relies on the root's layout. The
    // copy exists but is no library, which separates BadFormat from NotFound.
    fs::copy_file(folder + "/../../../platform.conf", folder + "/text.dll");
    Module module;
    EXPECT_EQ(Module::Load(u"C:\\Libs\\text.dll", module), Status::BadFormat);
    EXPECT_FALSE(module.IsLoaded());
}

} // namespace
