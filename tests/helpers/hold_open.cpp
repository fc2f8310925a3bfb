// Test helper for the Windows build: holds a file open without sharing it,
// as an editor or a running emulator might, until its standard input ends.
// Prints "ready" once the file is held.

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        (void)std::fputs("usage: hold_open FILE\n", stderr);
        return 2;
    }
    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        (void)std::fputs("hold_open: cannot open the file\n", stderr);
        return 1;
    }
    (void)std::fputs("ready\n", stdout);
    (void)std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    (void)::CloseHandle(file);
    return 0;
}
