// Writing the file: a private folder of the user's own, never through a link,
// and every failure reported.

#include "export/export_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nubrix::test
{
namespace
{
// The length comes from strlen, so the block holds the text without its terminating zero byte.
juce::MemoryBlock bytes(const char* text) { return juce::MemoryBlock(text, std::strlen(text)); }

mode_t modeOf(const juce::File& f)
{
    // lstat describes a link itself, not its target, and only the permission bits are kept. If
    // lstat fails, info stays zeroed and the mode reads 0.
    struct stat info {};
    ::lstat(f.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 0777;
}
} // namespace

TEST_F(ExportFixture, TheFileGoesIntoAPrivateFolderAndIsReplacedWhole)
{
    const auto exports = folder.getChildFile("exports");
    auto first = MidiExport::writeFile(bytes("first and longer"), exports);
    ASSERT_TRUE(first.ok()) << first.error;
    // The file name is fixed, so each export lands on the same path as the one before.
    EXPECT_EQ(first.file, exports.getChildFile("Nubrix.mid"));
    EXPECT_EQ(modeOf(exports), 0700u);
    // Only the group and other bits are checked: the file must grant nothing to anyone but its
    // owner.
    EXPECT_EQ(modeOf(first.file) & 077, 0u);

    // A second export leaves one file holding only the second.
    auto second = MidiExport::writeFile(bytes("second"), exports);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(second.file.loadFileAsString(), "second");
    // One child means no earlier or temporary file is left beside the export.
    EXPECT_EQ(exports.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A folder of ours that others could read is made private again.
    ::chmod(exports.getFullPathName().toRawUTF8(), 0777);
    // A folder of our own with a loose mode is narrowed back to 0700 rather than refused.
    ASSERT_TRUE(MidiExport::writeFile(bytes("third"), exports).ok());
    EXPECT_EQ(modeOf(exports), 0700u);

    // The default folder is the user's own inside the temporary folder.
    EXPECT_EQ(MidiExport::defaultFolder().getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::tempDirectory));
    // The folder's name ends in the effective user id, so users sharing the temporary folder each
    // get their own.
    EXPECT_TRUE(MidiExport::defaultFolder().getFileName().endsWith(juce::String((int) ::geteuid())));
}

TEST_F(ExportFixture, ALinkOrAStrangersFolderIsRefusedAndNothingIsWritten)
{
    const auto elsewhere = folder.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    const auto victim = elsewhere.getChildFile("victim.txt");
    ASSERT_TRUE(victim.replaceWithText("keep"));

    struct Case
    {
        const char* name;
        std::function<juce::File()> arrange; // returns the export folder
    };
    // Each arrangement returns a path that writeFile must refuse with a non-empty error message.
    const Case cases[] = {
        { "the folder is a link",
          [&] {
              // This link points at the folder holding victim.txt, so writing through it would
              // land beside that file.
              const auto link = folder.getChildFile("linked-folder");
              ::symlink(elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());
              return link;
          } },
        { "the file is a link",
          [&] {
              // A private folder whose Nubrix.mid is a link to victim.txt; following the link
              // would overwrite "keep".
              const auto exports = folder.getChildFile("with-linked-file");
              ::mkdir(exports.getFullPathName().toRawUTF8(), 0700);
              ::symlink(victim.getFullPathName().toRawUTF8(),
                        exports.getChildFile("Nubrix.mid").getFullPathName().toRawUTF8());
              return exports;
          } },
        { "the file is a pipe",
          [&] {
              // A named pipe stands where the file should be, and opening a pipe to write can
              // block until a reader appears.
              const auto exports = folder.getChildFile("with-pipe");
              ::mkdir(exports.getFullPathName().toRawUTF8(), 0700);
              ::mkfifo(exports.getChildFile("Nubrix.mid").getFullPathName().toRawUTF8(), 0600);
              return exports;
          } },
        { "the folder is a file",
          [&] {
              // A plain file stands where the folder should be.
              const auto file = folder.getChildFile("plain-file");
              file.replaceWithText("x");
              return file;
          } },
        { "the folder cannot be made",
          [&] { return folder.getChildFile("missing").getChildFile("deeper"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // arrange runs inside the loop, so each case builds its own path just before the write.
        const auto result = MidiExport::writeFile(bytes("export"), c.arrange());
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.error.isNotEmpty());
    }
    // victim.txt still reads "keep" and elsewhere holds only that file, so no case wrote through a
    // link.
    EXPECT_EQ(victim.loadFileAsString(), "keep");
    EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // Someone else's folder (only root can hand one over to test it).
    if (::geteuid() != 0)
        return;
    const auto foreign = folder.getChildFile("foreign");
    ASSERT_EQ(::mkdir(foreign.getFullPathName().toRawUTF8(), 0777), 0);
    // This hands the folder to user and group 65534 instead of the user running the test.
    ASSERT_EQ(::chown(foreign.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    // The folder is refused because another user owns it, and no file appears inside it.
    EXPECT_FALSE(MidiExport::writeFile(bytes("export"), foreign).ok());
    EXPECT_FALSE(foreign.getChildFile("Nubrix.mid").exists());
}
} // namespace nubrix::test
