// Loading the packet library: by its soname, only from the given absolute
// folders in order, with numbered errors that name the missing file or entry
// point.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "telk_binding.h"
#include "conversions.h"
#include "telk_module1.h"

namespace telk {
namespace {

std::string ThrownBy(PacketLibrary& library, int& number)
{
    try {
        library.DLLVersion();
    } catch (const NumberedError& error) {
        number = error.number();
        return error.what();
    }
    number = 0;
    return {};
}

TEST(BindingTest, LoadsTheLibraryBesideTheExecutable)
{
    auto library = MakeLoadedLibrary(ExecutableDirectory());
    const std::int16_t version = library->DLLVersion();
    EXPECT_NE(version, 0);
    LinkStatistics statistics{};
    library->GetStatistics(statistics);
    EXPECT_GT(statistics.Since, 0.0);
}

TEST(BindingTest, MissingFileIsErrorFiftyThreeNamingEveryPlaceLookedIn)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path empty = folder.path().toStdString();
    auto library = MakeLoadedLibrary({empty.string(), (empty / "lib").string()});
    int number = 0;
    const std::string description = ThrownBy(*library, number);
    EXPECT_EQ(number, kErrorFileNotFound);
    EXPECT_EQ(description,
              "File not found: " + (empty / "libtelk.so.1").string() + " or " + (empty / "lib/libtelk.so.1").string());
}

// The installed layout: nothing beside the program, the library in the
// library folder. Only the soname counts; the development link alone, which
// only libtelk-dev installs, does not.
TEST(BindingTest, LoadsTheSonameFromTheFirstFolderThatHoldsIt)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path root = folder.path().toStdString();
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_directories(root / "lib");
    const std::filesystem::path built = std::filesystem::path(ExecutableDirectory()) / "libtelk.so.1";
    std::filesystem::copy_file(built, root / "dev/libtelk.so");
    std::filesystem::copy_file(built, root / "lib/libtelk.so.1");

    auto link_only = MakeLoadedLibrary({(root / "bin").string(), (root / "dev").string()});
    int number = 0;
    ThrownBy(*link_only, number);
    EXPECT_EQ(number, kErrorFileNotFound);

    auto library = MakeLoadedLibrary({(root / "bin").string(), (root / "lib").string()});
    EXPECT_NE(library->DLLVersion(), 0);
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(mapped.find((root / "lib/libtelk.so.1").string()), std::string::npos);
}

TEST(BindingTest, InstalledLibraryFolderIsTheLibdirBesideTheProgramsFolder)
{
    // From GNUInstallDirs' own variables, not from the relative path.
    EXPECT_EQ(LibraryFolders(TELK_TEST_PREFIX "/" TELK_TEST_BINDIR),
              (std::vector<std::string>{TELK_TEST_PREFIX "/" TELK_TEST_BINDIR, TELK_TEST_PREFIX "/" TELK_TEST_LIBDIR}));
}

TEST(BindingTest, RelativeDirectoryIsNeverSearched)
{
    // A libtelk.so.1 in the current directory must not be picked up.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(ExecutableDirectory());
    auto library = MakeLoadedLibrary(".");
    int number = 0;
    ThrownBy(*library, number);
    std::filesystem::current_path(here);
    EXPECT_EQ(number, kErrorFileNotFound);
}

TEST(BindingTest, MissingEntryPointHasItsOwnNumberAndName)
{
    auto library = MakeLoadedLibrary(TELK_PARTIAL_LIBRARY_DIR);
    int number = 0;
    const std::string description = ThrownBy(*library, number);
    EXPECT_EQ(number, kErrorEntryPointNotFound);
    EXPECT_NE(description.find("SendData"), std::string::npos) << description;
}

TEST(SendCommandTest, FillsEveryFieldOrNothing)
{
    struct Recorder : PacketLibrary {
        int sends = 0;
        std::int16_t DLLVersion() override { return 0; }
        std::int16_t SetMyAddress(std::int16_t) override { return 0; }
        std::int16_t SendData(TxRequest&) override { return static_cast<std::int16_t>(++sends); }
        std::int16_t GetTXPacket(TxFrame&) override { return 0; }
        std::int16_t RXByteIn(std::int16_t) override { return 0; }
        std::int16_t GetRXData(PacketRecord&) override { return 0; }
        std::int16_t GetSPYData(PacketRecord&) override { return 0; }
        std::int16_t GetStatistics(LinkStatistics&) override { return 0; }
    } library;
    TxRequest request{};
    request.NDB = 9;
    SendCommand(library, request, CommandArgument(" 4 ", "TxtDAD"), "18", 1, 2.5, 3.5, 255);
    EXPECT_EQ(library.sends, 1);
    EXPECT_EQ(request.DAD, 4);
    EXPECT_EQ((std::vector<int>{request.DB[0], request.DB[1], request.DB[2], request.DB[3], request.DB[4]}),
              (std::vector<int>{18, 1, 2, 4, 255}));
    EXPECT_EQ(request.NDB, 5);
    EXPECT_EQ(request.EDM, 4);
    EXPECT_EQ(request.ACK, 1);
    EXPECT_EQ(request.CMD, 1);

    // A destination is a 16-bit address, not a byte: the broadcast address passes.
    SendCommand(library, request, CommandArgument("65535", "TxtDAD"), 128, 0, 0, 0, 0);
    EXPECT_EQ(library.sends, 2);
    EXPECT_EQ(request.DAD, 65535);

    try {
        SendCommand(library, request, CommandArgument("x", "TxtDAD"), 255, 0, 0, 0, 0);
        ADD_FAILURE() << "a destination that is not a number must fail";
    } catch (const ConversionError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("TxtDAD: ", 0), 0u) << error.what();
    }
    EXPECT_THROW(SendCommand(library, request, 4, 256, 0, 0, 0, 0), ConversionError);
    EXPECT_EQ(library.sends, 2);
}

}  // namespace
}  // namespace telk
