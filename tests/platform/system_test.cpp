/*
 * Checks where the program finds its folders and its compiled-in resources. Folders come from
 * environment variables or from the layout on disk, so the tests set variables through Env, which
 * restores them at the end of a scope, and build small directory trees under /tmp. The pal::test
 * setters replace answers until they are reset, so a test that uses one must undo it before it
 * ends.
 */
#include "pal/resources.h"
#include "pal/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sets a variable for the life of the object, or removes it when the value is null. Objects for
// the same variable must end in reverse order of creation, as block scopes ensure, or an older
// value is restored last.
class Env {
public:
    Env(const char *name, const char *value) : name_(name)
    {
        // The old value is copied because setenv may invalidate the pointer from getenv. An unset
        // variable leaves old_ without a value, which the destructor tells apart from one set to
        // an empty string.
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Env()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Just the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char *name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(Folders, RoamingFolderComesFromXdgDataHomeElseHome)
{
    {
        Env xdg("XDG_DATA_HOME", "/tmp/xdg-data");
        EXPECT_EQ(pal::RoamingDataFolder(), fs::path("/tmp/xdg-data"));
    }
    {
        // A relative value counts as not set, so HOME decides.
        Env xdg("XDG_DATA_HOME", "relative/ignored");
        Env home("HOME", "/home/someone");
        EXPECT_EQ(pal::RoamingDataFolder(), fs::path("/home/someone/.local/share"));
    }
    {
        Env xdg("XDG_DATA_HOME", nullptr);
        Env home("HOME", "/home/other");
        // Backslashes work as separators, and a leading one does not make the path absolute: the
        // result stays below the roaming folder.
        EXPECT_EQ(pal::RoamingPath("\\Brantel\\Nesto\\scan.dat"),
                  fs::path("/home/other/.local/share/Brantel/Nesto/scan.dat"));
        EXPECT_EQ(pal::RoamingPath("Brantel/KorviCore/"), fs::path("/home/other/.local/share/Brantel/KorviCore"));
        // Followed literally, this would end in /home/other/.local/etc, outside the roaming
        // folder, so no path is returned.
        EXPECT_FALSE(pal::RoamingPath("\\Brantel\\..\\..\\etc"));
    }
}

TEST(Folders, TestsCanReplaceOrRemoveTheRoamingFolder)
{
    pal::test::SetRoamingDataFolder(fs::path("/tmp/roam"));
    EXPECT_EQ(pal::RoamingPath("a\\b"), fs::path("/tmp/roam/a/b"));
    // nullopt means that there is no roaming folder at all, unlike the reset below, which goes
    // back to the environment.
    pal::test::SetRoamingDataFolder(std::nullopt);
    EXPECT_FALSE(pal::RoamingDataFolder());
    EXPECT_FALSE(pal::RoamingPath("a"));
    pal::test::ResetRoamingDataFolder();
    Env xdg("XDG_DATA_HOME", "/tmp/x");
    EXPECT_EQ(pal::RoamingDataFolder(), fs::path("/tmp/x"));
}

TEST(Folders, CreateFoldersMakesPrivateParentsAndAcceptsExistingOnes)
{
    // mkdtemp writes the unique name into its argument, so this must be a writable array.
    char pattern[] = "/tmp/korvi-folders-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const fs::path root(pattern);
    const fs::path deep = root / "Brantel" / "KorviCore";
    EXPECT_TRUE(pal::CreateFolders(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    struct stat st {};
    // Looks at the parent, not the deepest folder, since folders made on the way must be private
    // too.
    ASSERT_EQ(::stat((root / "Brantel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(pal::CreateFolders(deep)) << "an existing folder is no error";
    const fs::path file = root / "file";
    {
        std::ofstream(file) << "x";
    }
    EXPECT_FALSE(pal::CreateFolders(file / "below"));
    fs::remove_all(root);
}

// The build tree keeps the data beside the programs; an installation keeps it
// in share/zalto beside bin/, and the files the libraries write in the user's
// state folder, since the program folder is the system's.
TEST(Folders, ProgramDataAndWrittenFilesFollowTheBuildTreeOrTheInstalledLayout)
{
    char pattern[] = "/tmp/korvi-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root(pattern);
    const fs::path tree = root / "build" / "bin", bin = root / "usr" / "bin", data = root / "usr" / "share" / "zalto";
    // The trees differ in where Config lies: inside the program folder for the build, under
    // share/zalto for the installation.
    fs::create_directories(tree / "Config");
    fs::create_directories(bin);
    fs::create_directories(data / "Config");

    EXPECT_EQ(pal::test::InstallationFolderOf(tree), tree);
    EXPECT_EQ(pal::test::ProgramFilesFolderOf(tree), tree);
    EXPECT_EQ(pal::test::InstallationFolderOf(bin), data);
    {
        Env state("XDG_STATE_HOME", (root / "state").c_str());
        const fs::path written = pal::test::ProgramFilesFolderOf(bin);
        EXPECT_EQ(written, root / "state" / "zalto");
        struct stat st {};
        // The test never made this folder, so the call above must have created it, with access for
        // the user alone.
        ASSERT_EQ(::stat(written.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    {
        Env state("XDG_STATE_HOME", "relative/ignored");
        Env home("HOME", (root / "home").c_str());
        EXPECT_EQ(pal::test::ProgramFilesFolderOf(bin), root / "home" / ".local" / "state" / "zalto");
    }
    // A program folder that is neither keeps its own folder for both.
    const fs::path elsewhere = root / "opt";
    fs::create_directories(elsewhere);
    EXPECT_EQ(pal::test::InstallationFolderOf(elsewhere), elsewhere);
    fs::remove_all(root);
}

TEST(System, ExecutablePathAndVersion)
{
    // Ties the test to the name of the test program; renaming that target breaks it.
    EXPECT_EQ(pal::ExecutablePath().filename(), "platform_tests");
    EXPECT_EQ(pal::ExecutableFolder(), pal::ExecutablePath().parent_path());
    EXPECT_FALSE(pal::IsWindows2000());
    pal::test::SetWindows2000(true);
    EXPECT_TRUE(pal::IsWindows2000());
    pal::test::SetWindows2000(false);
}

TEST(Resources, CompiledInBytesAreFoundByTypeAndId)
{
    auto r = pal::FindResource("BINARY", 7);
    ASSERT_TRUE(r);
    // The size is passed along because these are plain bytes, not a terminated string.
    const std::string text(reinterpret_cast<const char *>(r->data()), r->size());
    EXPECT_EQ(text, "resource bytes\n\x01\x02");
    EXPECT_FALSE(pal::FindResource("BINARY", 8));
    EXPECT_FALSE(pal::FindResource("TEXT", 7));

    pal::test::OverrideResource("BINARY", 7, std::vector<uint8_t>{9, 9});
    EXPECT_EQ(pal::FindResource("BINARY", 7)->size(), 2u);
    // nullopt hides the compiled-in resource, whereas clearing the overrides brings it back.
    pal::test::OverrideResource("BINARY", 7, std::nullopt);
    EXPECT_FALSE(pal::FindResource("BINARY", 7));
    pal::test::ClearResourceOverrides();
    EXPECT_EQ(pal::FindResource("BINARY", 7)->size(), text.size());
}
