// The save and open commands' own steps: what a page may ask, and the file work after the chooser.
#include "lib/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "lib/file_transfer.hpp"

namespace hushbox {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Gives each test a new empty folder, so a listing of its names shows exactly what the code under
// test left there.
class FileFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hb-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Reads in binary to the end, so NUL bytes and line ends come back unchanged. A file that
    // cannot be opened reads as an empty string.
    std::string content_of(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Directory iteration has no fixed order, so compare the result directly only when at most one
    // name is expected.
    std::vector<std::string> names_in_folder() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename());
        return names;
    }
    fs::path root_;
};

TEST(SaveRequest, ArgumentsAreCheckedBeforeAnyChooserShows) {
    struct Case {
        const char* name;
        Json args;
        std::string rejection;
    };
    // Each row is meant to break one rule, so its message names the argument at fault. The NUL row
    // builds its string with a length of 3, since a plain literal would end at "a". The long name
    // has 256 bytes, one over the 255 allowed, and "a-b_" uses the URL-safe alphabet, which is not
    // accepted as base64 here.
    const std::vector<Case> cases = {
        {"no name", {{"bytes", "AA=="}}, "invalid args `name` for command `save_file`: missing required key name"},
        {"name not a string", {{"name", 7}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: expected a string"},
        {"empty name", {{"name", ""}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: the name is empty"},
        {"a path", {{"name", "../x.hbk"}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: the name holds a folder separator"},
        {"absolute path", {{"name", "/etc/passwd"}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: the name holds a folder separator"},
        {"dot dot", {{"name", ".."}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: the name is not a file name"},
        {"newline", {{"name", "a\nb"}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: the name holds a control character"},
        {"NUL", {{"name", std::string("a\0b", 3)}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: the name holds a control character"},
        {"long name", {{"name", std::string(256, 'a')}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: the name is longer than 255 bytes"},
        {"bad UTF-8", {{"name", "a\xff.hbk"}, {"bytes", "AA=="}}, "invalid args `name` for command `save_file`: the name is not valid UTF-8"},
        {"no bytes", {{"name", "a.hbk"}}, "invalid args `bytes` for command `save_file`: missing required key bytes"},
        {"bytes not a string", {{"name", "a.hbk"}, {"bytes", Json::array()}}, "invalid args `bytes` for command `save_file`: expected a string"},
        {"bytes not base64", {{"name", "a.hbk"}, {"bytes", "a-b_"}}, "invalid args `bytes` for command `save_file`: expected base64"},
    };
    for (const auto& c : cases) {
        // The limit of 64 is far above the single byte "AA==" decodes to, so size never decides
        // these cases.
        auto request = read_save_request(c.args, 64);
        ASSERT_FALSE(request.ok()) << c.name;
        EXPECT_TRUE(request.error().rejected) << c.name;
        EXPECT_EQ(request.error().answer, Json(c.rejection)) << c.name;
    }

    // "aGk=" is four characters but decodes to the two bytes "hi". A limit of 2 accepts it, so the
    // padding is not counted and the limit itself is still allowed.
    auto good = read_save_request({{"name", "hushbox backup 2026-12-18.hbk"}, {"bytes", "aGk="}}, 2);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->name, "hushbox backup 2026-12-18.hbk");
    EXPECT_EQ(good->bytes, "hi");
}

TEST(SaveRequest, BytesBeyondTheLimitAreATypedAnswerNotARejection) {
    // Eight base64 characters without padding hold 8 / 4 * 3 = 6 bytes, which exactly meets the
    // limit of 6.
    EXPECT_TRUE(read_save_request({{"name", "a.hbk"}, {"bytes", "Zm9vYmFy"}}, 6).ok());
    // One byte over: the length of the text says so before anything is decoded.
    auto request = read_save_request({{"name", "a.hbk"}, {"bytes", "Zm9vYmFy"}}, 5);
    ASSERT_FALSE(request.ok());
    // Not being rejected means the page receives an ordinary result with an outcome, and the limit
    // in it, rather than a failed call.
    EXPECT_FALSE(request.error().rejected);
    EXPECT_EQ(request.error().answer, (Json{{"outcome", "too_large"}, {"limit", 5}}));
}

TEST_F(FileFolder, SavingWritesAPrivateFileWholeAndReplacesAnOldOne) {
    const fs::path target = root_ / "backup.hbk";
    // The old file is given other content and a wider mode, 0644, so the checks below can tell
    // that neither survives the save.
    std::ofstream(target) << "the old backup";
    ::chmod(target.c_str(), 0644);
    // The explicit length keeps the embedded NUL: 6 + 1 + 5 + 1 = 13 bytes. Without it the string
    // would stop after "sealed".
    const std::string bytes("sealed\0bytes\xff", 13);

    EXPECT_EQ(save_answer(target, SaveRequest{"backup.hbk", bytes}), (Json{{"outcome", "saved"}}));
    EXPECT_EQ(content_of(target), bytes);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits,
    // so 0600 means owner read and write and nothing more.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"backup.hbk"}) << "no temporary file is left behind";
}

TEST_F(FileFolder, ACancelledOrFailedSaveLeavesNothingBehind) {
    // No path is how the chooser reports a cancel, and nothing may be written for it.
    EXPECT_EQ(save_answer(std::nullopt, SaveRequest{"a.hbk", "x"}), (Json{{"outcome", "cancelled"}}));
    EXPECT_TRUE(names_in_folder().empty());

    const Json missing_folder = save_answer(root_ / "gone" / "a.hbk", SaveRequest{"a.hbk", "x"});
    EXPECT_EQ(missing_folder["outcome"], "failed");
    // The reason names the folder rather than the target, because the step that fails is creating
    // a new file in that folder.
    EXPECT_EQ(missing_folder["reason"], "cannot create a file in " + (root_ / "gone").string() + ": No such file or directory");

    // A folder in the file's place: the rename fails and the written copy is removed.
    fs::create_directory(root_ / "taken.hbk");
    fs::create_directory(root_ / "taken.hbk" / "inside");
    const Json taken = save_answer(root_ / "taken.hbk", SaveRequest{"taken.hbk", "x"});
    EXPECT_EQ(taken["outcome"], "failed");
    // The listing shows only the folder made above, so the copy written before the failed rename
    // is gone.
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"taken.hbk"});
}

TEST_F(FileFolder, OpeningAnswersTheBytesOrATypedRefusal) {
    EXPECT_EQ(open_answer(std::nullopt, 16), (Json{{"outcome", "cancelled"}}));

    const fs::path file = root_ / "backup.hbk";
    // Again a counted literal, since the first byte is NUL: 3 + 6 = 9 bytes.
    const std::string bytes("\x00\x01\x02sealed", 9);
    std::ofstream(file, std::ios::binary) << bytes;
    // The file has 9 bytes, so a limit of 9 opens it and the limit of 8 on the next check refuses
    // it. The bytes travel as base64 because JSON text cannot carry arbitrary bytes.
    EXPECT_EQ(open_answer(file, 9), (Json{{"outcome", "opened"}, {"bytes", text::base64_encode(bytes)}}));
    EXPECT_EQ(open_answer(file, 8), (Json{{"outcome", "too_large"}, {"limit", 8}}));

    const Json missing = open_answer(root_ / "missing.hbk", 16);
    EXPECT_EQ(missing["outcome"], "failed");
    EXPECT_EQ(missing["reason"], "cannot open " + (root_ / "missing.hbk").string() + ": No such file or directory");

    // A folder can be opened for reading on Linux, so the refusal has to come from checking the
    // file type and not from the open itself.
    EXPECT_EQ(open_answer(root_, 16), (Json{{"outcome", "failed"}, {"reason", root_.string() + " is not a regular file"}}));
}

TEST_F(FileFolder, ReadingStaysWithinTheBoundAndNeverWaitsOnAPipe) {
    const fs::path file = root_ / "ten";
    std::ofstream(file) << "0123456789";
    EXPECT_EQ(read_file_within(file, 10).value(), "0123456789");
    // Ten bytes against a bound of 9 is an error, not a read cut short at nine bytes.
    auto over = read_file_within(file, 9);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().fault, ReadFault::too_large);

    // Nobody writes to this FIFO: opening it must not wait for a writer.
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto piped = read_file_within(fifo, 10);
    ASSERT_FALSE(piped.ok());
    // The fault is `unreadable` and not `too_large`, so a caller can tell a wrong kind of file
    // from a big one.
    EXPECT_EQ(piped.error().fault, ReadFault::unreadable);
    EXPECT_EQ(piped.error().reason, fifo.string() + " is not a regular file");

    // A device that never ends is refused the same way rather than read up to the bound.
    auto device = read_file_within("/dev/zero", 10);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().fault, ReadFault::unreadable);
}

TEST(SuggestedName, OrdinaryNamesPass) {
    // Leading dots, repeated spaces and multi-byte UTF-8 are all allowed. The names refused in the
    // SaveRequest table fail for other reasons, such as separators, control characters or length.
    for (const char* name : {"a", "backup.hbk", ".hidden", "Sicherung für März.hbk", "名前.hbk", "a b  c"}) {
        EXPECT_TRUE(check_suggested_name(name).ok()) << name;
    }
}

}  // namespace
}  // namespace hushbox
