// Where the document a PATH names is looked for, in both path syntaxes: the
// rule is plain text work, so each platform checks the other's spelling too.
#include "app/dispatch/notification_values.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik {
namespace {

// Runs tables of paths through locate_attachment and compares both results, the path to look in
// and the bare file name, with the expected ones. A table goes to expect_locations with one
// PathSyntax for all its rows, so Windows spellings can also be read under posix rules. The rows
// pin one rule: below the first folder called export, in any letter case, the subfolders drop out
// and the file name follows directly. A drive, share or prefix at the front counts as one root
// that the search for that folder skips.
struct LocationCase {
    std::string path;
    std::string looked_for;
    std::string file_name;
};

// The rows share these two checks, so the input path is streamed into each to show which row
// failed. EXPECT instead of ASSERT lets the remaining rows run after a mismatch.
void expect_locations(PathSyntax syntax, std::initializer_list<LocationCase> cases) {
    for (const auto& c : cases) {
        const AttachmentLocation location = locate_attachment(c.path, syntax);
        EXPECT_EQ(location.path, c.looked_for) << c.path;
        EXPECT_EQ(location.file_name, c.file_name) << c.path;
    }
}

// Worked through for C:/Tally\eXpOrT/Sales\2024/inv.pdf: both separators split, eXpOrT matches
// whatever its case, Sales and 2024 drop out, and the rest is joined with backslashes to
// C:\Tally\eXpOrT\inv.pdf. The matched folder keeps its own spelling. The whole name has to match,
// so a folder called exports is no match.
TEST(AttachmentLocation, windows_paths_split_at_both_separators_below_their_drive_or_share) {
    expect_locations(
        PathSyntax::windows,
        {
            {"C:\\Tally\\Export\\Sales\\inv.pdf", "C:\\Tally\\Export\\inv.pdf", "inv.pdf"},
            {"C:\\Tally\\Export\\inv.pdf", "C:\\Tally\\Export\\inv.pdf", "inv.pdf"},
            {"c:/tally/EXPORT/inv.pdf", "c:\\tally\\EXPORT\\inv.pdf", "inv.pdf"},
            {"C:/Tally\\eXpOrT/Sales\\2024/inv.pdf", "C:\\Tally\\eXpOrT\\inv.pdf", "inv.pdf"},
            {"C:\\\\Tally//Export\\/\\Sales\\\\inv.pdf", "C:\\Tally\\Export\\inv.pdf", "inv.pdf"},
            {"\\\\server\\share\\Export\\Sales\\inv.pdf", "\\\\server\\share\\Export\\inv.pdf", "inv.pdf"},
            {"//server/share/export/sales/inv.pdf", "\\\\server\\share\\export\\inv.pdf", "inv.pdf"},
            // The share is part of the first component, whatever its name.
            {"\\\\server\\export\\Sales\\inv.pdf", "\\\\server\\export\\Sales\\inv.pdf", "inv.pdf"},
            {"\\\\export\\share\\Sales\\inv.pdf", "\\\\export\\share\\Sales\\inv.pdf", "inv.pdf"},
            {"\\\\?\\C:\\Tally\\Export\\Sales\\inv.pdf", "\\\\?\\C:\\Tally\\Export\\inv.pdf", "inv.pdf"},
            {"\\\\?\\UNC\\server\\export\\Export\\x\\inv.pdf", "\\\\?\\UNC\\server\\export\\Export\\inv.pdf",
             "inv.pdf"},
            {"D:\\Donn\u00e9es\\\u0928\u093f\u0930\u094d\u092f\u093e\u0924\\Export\\\u092c\u093f\u0932\\inv.pdf",
             "D:\\Donn\u00e9es\\\u0928\u093f\u0930\u094d\u092f\u093e\u0924\\Export\\inv.pdf", "inv.pdf"},
            {"D:\\Docs\\INV-17.pdf", "D:\\Docs\\INV-17.pdf", "INV-17.pdf"},
            {"D:/Docs/INV-17.pdf", "D:/Docs/INV-17.pdf", "INV-17.pdf"},  // no export folder: kept as written
            {"C:\\a\\exports\\b\\inv.pdf", "C:\\a\\exports\\b\\inv.pdf", "inv.pdf"},
            {"C:\\a\\export\\b\\export\\c\\inv.pdf", "C:\\a\\export\\inv.pdf", "inv.pdf"},
            // "export" as the file name itself comes once more.
            {"C:\\Tally\\Export", "C:\\Tally\\Export\\Export", "Export"},
            {"C:\\Tally\\Export\\", "C:\\Tally\\Export\\Export", "Export"},
            {"C:\\Tally\\Export\\Sales\\inv.pdf\\\\", "C:\\Tally\\Export\\inv.pdf", "inv.pdf"},
            // Relative to the current folder of drive C:, or to the current drive's root.
            {"C:inv.pdf", "C:inv.pdf", "inv.pdf"},
            {"C:export\\Sales\\inv.pdf", "C:export\\inv.pdf", "inv.pdf"},
            {"\\Tally\\Export\\Sales\\inv.pdf", "\\Tally\\Export\\inv.pdf", "inv.pdf"},
            {"Tally/Export/Sales/inv.pdf", "Tally\\Export\\inv.pdf", "inv.pdf"},
            {"export\\inv.pdf", "export\\inv.pdf", "inv.pdf"},
            {"  C:\\Tally\\Export\\Sales\\inv.pdf \t", "C:\\Tally\\Export\\inv.pdf", "inv.pdf"},
            {"C:\\", "C:\\", "C:\\"},
        });
}

// Two leading slashes start no share here: //data//export///x/INV.pdf becomes
// /data/export/INV.pdf, with each run of slashes reduced to one. In /srv/D:\Export/x/INV.pdf the
// second component is the single name D:\Export, which is not equal to export, so the path stays
// as it is.
TEST(AttachmentLocation, posix_paths_split_at_slashes_only) {
    // A trailing slash adds no component, so /a/export/ ends in export, which then serves as
    // folder and as file name and appears twice.
    expect_locations(PathSyntax::posix,
                     {
                         {"/data/Export/Sales/INV-17.pdf", "/data/Export/INV-17.pdf", "INV-17.pdf"},
                         {"/data/EXPORT/INV-17.pdf", "/data/EXPORT/INV-17.pdf", "INV-17.pdf"},
                         {"//data//export///x/INV.pdf", "/data/export/INV.pdf", "INV.pdf"},
                         {"relative/export/sub/INV.pdf", "relative/export/INV.pdf", "INV.pdf"},
                         {"/a/eXpOrT", "/a/eXpOrT/eXpOrT", "eXpOrT"},
                         {"/a/export/", "/a/export/export", "export"},
                         // A backslash is part of a name on Linux.
                         {"D:\\Data\\Export\\Sales\\INV-17.pdf", "D:\\Data\\Export\\Sales\\INV-17.pdf",
                          "D:\\Data\\Export\\Sales\\INV-17.pdf"},
                         {"/srv/D:\\Export/x/INV.pdf", "/srv/D:\\Export/x/INV.pdf", "INV.pdf"},
                         {"/", "/", "/"},
                     });
}

// The forms a shop's paths take on Windows beyond a drive: shares, the
// long-path and device prefixes (in any case), and paths past MAX_PATH.
TEST(AttachmentLocation, windows_prefixed_share_and_long_paths_keep_their_root_whole) {
    // Ten names of 8 characters and twenty of 9, separators included, make 260 characters, so any
    // root or file name added to them takes the path past that length.
    const std::string deep = [] {
        std::string d;
        for (int i = 0; i < 30; ++i) d += "\\Folder" + std::to_string(i);  // 300+ characters
        return d;
    }();
    // A share given without a file, such as \\server\share, is all root and comes back whole in
    // both fields. With D:..\Export the two dots are kept as an ordinary component; they are not
    // resolved against any folder.
    expect_locations(
        PathSyntax::windows,
        {
            {"\\\\?\\unc\\server\\share\\Export\\x\\inv.pdf", "\\\\?\\unc\\server\\share\\Export\\inv.pdf", "inv.pdf"},
            {"\\\\?\\UNC\\server\\share\\inv.pdf", "\\\\?\\UNC\\server\\share\\inv.pdf", "inv.pdf"},
            {"\\\\?\\c:\\export\\inv.pdf", "\\\\?\\c:\\export\\inv.pdf", "inv.pdf"},
            {"\\\\.\\C:\\Tally\\Export\\Sales\\inv.pdf", "\\\\.\\C:\\Tally\\Export\\inv.pdf", "inv.pdf"},
            {"\\\\?\\Volume{1b3b}\\Export\\x\\inv.pdf", "\\\\?\\Volume{1b3b}\\Export\\inv.pdf", "inv.pdf"},
            {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share"},
            {"\\\\server\\share\\inv.pdf", "\\\\server\\share\\inv.pdf", "inv.pdf"},
            {"\\\\server\\share\\EXPORT", "\\\\server\\share\\EXPORT\\EXPORT", "EXPORT"},
            {"\\\\192.168.1.5\\Tally Data\\Export\\Apr 2024\\inv.pdf", "\\\\192.168.1.5\\Tally Data\\Export\\inv.pdf",
             "inv.pdf"},
            {"D:Export\\x\\inv.pdf", "D:Export\\inv.pdf", "inv.pdf"},
            {"D:..\\Export\\x\\inv.pdf", "D:..\\Export\\inv.pdf", "inv.pdf"},
            {"C:" + deep + "\\Export\\Sales\\inv.pdf", "C:" + deep + "\\Export\\inv.pdf", "inv.pdf"},
            {"\\\\?\\C:" + deep + "\\inv.pdf", "\\\\?\\C:" + deep + "\\inv.pdf", "inv.pdf"},
            {"\\\\server\\share" + deep + "\\export\\x\\inv.pdf", "\\\\server\\share" + deep + "\\export\\inv.pdf",
             "inv.pdf"},
        });
}

// Without a forward slash the whole string is one name, so path and file name are equal.
// //server/share/export/x/inv.pdf does split, but server and share are plain folders here and only
// one leading slash survives.
TEST(AttachmentLocation, windows_forms_read_with_posix_syntax_are_names_or_plain_folders) {
    std::string deep;
    for (int i = 0; i < 30; ++i) deep += "/folder" + std::to_string(i);
    expect_locations(PathSyntax::posix,
                     {
                         {"\\\\server\\share\\Export\\x\\inv.pdf", "\\\\server\\share\\Export\\x\\inv.pdf",
                          "\\\\server\\share\\Export\\x\\inv.pdf"},
                         {"//server/share/export/x/inv.pdf", "/server/share/export/inv.pdf", "inv.pdf"},
                         {"\\\\?\\C:\\Export\\inv.pdf", "\\\\?\\C:\\Export\\inv.pdf", "\\\\?\\C:\\Export\\inv.pdf"},
                         {"C:inv.pdf", "C:inv.pdf", "C:inv.pdf"},
                         {deep + "/Export/x/inv.pdf", deep + "/Export/inv.pdf", "inv.pdf"},
                     });
}

// Blank input has to give truly empty fields, not the blanks themselves, in both syntaxes. This
// differs from a bare root, which comes back as its own path and file name.
TEST(AttachmentLocation, an_empty_or_blank_path_names_no_document) {
    for (const auto syntax : {PathSyntax::posix, PathSyntax::windows}) {
        for (const char* path : {"", " \t\n "}) {
            const AttachmentLocation location = locate_attachment(path, syntax);
            EXPECT_EQ(location.path, "");
            EXPECT_EQ(location.file_name, "");
        }
    }
}

}  // namespace
}  // namespace brenvik
