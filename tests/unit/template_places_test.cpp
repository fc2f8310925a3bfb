/*
 * Runs a table of cases through template_places and checks which folders it lists, in what order,
 * and under which path each one's template file is opened. Each case gives the folders and
 * settings as plain strings, which become one template_search. The path rules are chosen by a flag
 * in the case, not by the system the test runs on, so Linux and Windows cases run side by side.
 * The folder list is compared whole first, then the file paths place by place.
 */
#include "rules/template_places.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostrel {
namespace {

// Gives the text in the path's own string type, narrow on POSIX and wide on Windows, so one table
// of literals serves both. Returning by value matters: native() refers into a temporary path that
// is gone once the function returns.
std::filesystem::path::string_type native(const char* text) {
    return std::filesystem::path(text).native();
}

// One row of the table. The input strings may be empty but not null, since each is made into a
// path.
struct places_case {
    const char* about;
    // Picks the rules template_places applies and the separator expected before the file name.
    bool windows;
    // Where this is empty, or on Windows relative to a drive, "." is expected in its place.
    const char* current;
    // The folder holding the program. Outside Windows its sibling share/vostrel is expected just
    // before it: /opt/tool/bin gives /opt/tool/share/vostrel.
    const char* program;
    // Counts only when absolute; otherwise .local/share under home takes its place.
    const char* data_home;
    // A colon-separated list. Empty means /usr/local/share and /usr/share, but a list with only
    // relative entries brings no defaults: with "share:." the expected /usr/share/vostrel comes
    // from /usr/bin alone.
    const char* data_dirs;
    const char* home;
    // The folders in the order they are tried.
    std::vector<std::string> folders;
};

TEST(TemplatePlaces, ComeInOrderEachOnce) {
    const places_case cases[] = {
        {"the defaults, the .deb's prefix being a data folder already",
         false,
         "/home/ann/roms",
         "/usr/bin",
         "",
         "",
         "/home/ann",
         {"/home/ann/roms", "/home/ann/.local/share/vostrel", "/usr/local/share/vostrel",
          "/usr/share/vostrel", "/usr/bin"}},
        {"XDG_DATA_HOME is taken over HOME",
         false,
         "/roms",
         "/usr/bin",
         "/data",
         "",
         "/home/ann",
         {"/roms", "/data/vostrel", "/usr/local/share/vostrel", "/usr/share/vostrel", "/usr/bin"}},
        {"a relative XDG_DATA_HOME is ignored",
         false,
         "/roms",
         "/usr/bin",
         "data",
         "",
         "/home/ann",
         {"/roms", "/home/ann/.local/share/vostrel", "/usr/local/share/vostrel",
          "/usr/share/vostrel", "/usr/bin"}},
        {"no absolute HOME either: no data home",
         false,
         "/roms",
         "/usr/bin",
         "",
         "",
         "ann",
         {"/roms", "/usr/local/share/vostrel", "/usr/share/vostrel", "/usr/bin"}},
        {"XDG_DATA_DIRS in its order; relative and empty entries skipped, one twice once",
         false,
         "/roms",
         "/usr/bin",
         "/data",
         "/opt/share:share::/srv/data/:/opt/share/:",
         "/home/ann",
         {"/roms", "/data/vostrel", "/opt/share/vostrel", "/srv/data/vostrel", "/usr/share/vostrel",
          "/usr/bin"}},
        {"XDG_DATA_DIRS of relative entries only: no default then",
         false,
         "/roms",
         "/usr/bin",
         "/data",
         "share:.",
         "",
         {"/roms", "/data/vostrel", "/usr/share/vostrel", "/usr/bin"}},
        {"the tarball unpacked into a prefix of one's own",
         false,
         "/roms",
         "/home/ann/opt/vostrel/bin",
         "/data",
         "/usr/share",
         "",
         {"/roms", "/data/vostrel", "/usr/share/vostrel", "/home/ann/opt/vostrel/share/vostrel",
          "/home/ann/opt/vostrel/bin"}},
        {"lexically normal: dots, doubled and trailing slashes",
         false,
         "/roms/./a/../b/",
         "/usr/local//bin/",
         "/x//y/../z/",
         "/usr/local/share/",
         "",
         {"/roms/b", "/x/z/vostrel", "/usr/local/share/vostrel", "/usr/local/bin"}},
        {"the current folder is one of the later places: tried first, once",
         false,
         "/usr/share/vostrel",
         "/usr/bin",
         "/data",
         "",
         "",
         {"/usr/share/vostrel", "/data/vostrel", "/usr/local/share/vostrel", "/usr/bin"}},
        {"run from beside the program",
         false,
         "/opt/tool/bin",
         "/opt/tool/bin",
         "/data",
         "/usr/share",
         "",
         {"/opt/tool/bin", "/data/vostrel", "/usr/share/vostrel", "/opt/tool/share/vostrel"}},
        {"a program at the root: .. stops there",
         false,
         "/",
         "/",
         "/data",
         "/usr/share",
         "",
         {"/", "/data/vostrel", "/usr/share/vostrel", "/share/vostrel"}},
        {"neither folder can be told",
         false,
         "",
         "",
         "/data",
         "/usr/share",
         "",
         {".", "/data/vostrel", "/usr/share/vostrel"}},
        {"a backslash is part of a Linux name",
         false,
         "/roms\\..",
         "/usr/bin",
         "/data\\x",
         "/usr/share",
         "",
         {"/roms\\..", "/data\\x/vostrel", "/usr/share/vostrel", "/usr/bin"}},
        {"Windows: the current folder, then the program's; XDG means nothing",
         true,
         "C:\\Users\\ann\\roms",
         "C:\\Tools",
         "C:\\data",
         "C:\\share",
         "C:\\Users\\ann",
         {"C:\\Users\\ann\\roms", "C:\\Tools"}},
        {"Windows: one folder in two cases and spellings is tried once",
         true,
         "c:\\tools\\",
         "C:/Tools",
         "",
         "",
         "",
         {"c:\\tools"}},
        {"Windows: normal forms, a share's root not climbed",
         true,
         "C:/roms/./x/..",
         "\\\\server\\share\\tools\\..\\..\\bin",
         "",
         "",
         "",
         {"C:\\roms", "\\\\server\\share\\bin"}},
        {"Windows: the extended form is taken as written",
         true,
         "D:\\",
         "\\\\?\\C:\\Tools\\..\\x",
         "",
         "",
         "",
         {"D:\\", "\\\\?\\C:\\Tools\\..\\x"}},
        {"Windows: folders relative to a drive are not absolute",
         true,
         "\\roms",
         "C:tools",
         "",
         "",
         "",
         {"."}},
    };
    for (const places_case& c : cases) {
        template_search search;
        search.current_folder = native(c.current);
        search.program_folder = native(c.program);
        search.data_home = native(c.data_home);
        search.data_dirs = native(c.data_dirs);
        search.home = native(c.home);
        const std::vector<template_place> places = template_places(search, c.windows);
        std::vector<std::string> folders;
        folders.reserve(places.size());
        for (const template_place& place : places) {
            folders.push_back(place.folder.string());
        }
        // Comparing whole lists catches a wrong order, a repeat and a missing folder alike. A
        // mismatch does not end the test, so the loop below is bounded by both sizes.
        EXPECT_EQ(folders, c.folders) << c.about;
        // The current folder's template is opened by its bare name, the
        // others by their absolute one.
        for (std::size_t i = 0; i < places.size() && i < c.folders.size(); ++i) {
            // A root such as "/" or "D:\" already ends in its separator and gets no second one.
            // back() needs a non-empty string, so no expected folder may be empty.
            const std::string separator =
                c.folders[i].back() == (c.windows ? '\\' : '/') ? "" : (c.windows ? "\\" : "/");
            // Place 0 expects the bare name even when its folder is absolute; a later /usr/bin
            // expects /usr/bin/vostrel.bin.
            EXPECT_EQ(places[i].file.string(),
                      i == 0 ? "vostrel.bin" : c.folders[i] + separator + "vostrel.bin")
                << c.about << ", place " << i;
        }
    }
}

}  // namespace
}  // namespace vostrel
