#include <filesystem>
#include <vector>

#include "app/interrupt.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) {
    vostrel::prepare_process();
    std::vector<std::filesystem::path> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return vostrel::run(arguments);
}
