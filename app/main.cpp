#include <filesystem>
#include <utility>
#include <vector>

#include "app/messages.hpp"
#include "app/run.hpp"
#include "system/console.hpp"
#include "system/process.hpp"

namespace {

template <typename Char>
int start(int argc, Char** argv) {
    if (!vostrel::prepare_process()) {
        // Nothing can be opened safely, nor anyone told.
        return vostrel::exit_failed;
    }
    vostrel::catch_running_out_of_memory();
    std::vector<std::filesystem::path::string_type> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    const int status = vostrel::run(std::move(arguments));
    if (status == vostrel::exit_interrupted) {
        vostrel::end_interrupted_run();
    }
    vostrel::pause_if_own_console(vostrel::message::press_enter);
    return status;
}

}  // namespace

#ifdef _WIN32
// The wide entry keeps every argument in UTF-16 up to the open call, so
// names outside the ANSI code page survive.
int wmain(int argc, wchar_t** argv) {
    return start(argc, argv);
}
#else
int main(int argc, char** argv) {
    return start(argc, argv);
}
#endif
