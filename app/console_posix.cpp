#include <cstdio>

#include "app/console.hpp"

namespace vostrel {
namespace {

// The C locale's white space, whatever locale is set.
bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

void print_line(const std::string& text) {
    // Standard output is the only channel there is: if it fails, no one
    // could be told.
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

name_reply read_output_name() {
    int c = std::getchar();
    while (c != EOF && is_space(c)) {
        c = std::getchar();
    }
    name_reply reply{name_status::none, {}};
    while (c != EOF && !is_space(c)) {
        if (reply.name.size() == output_name_max_length) {
            // No need to read the rest of an over-long word.
            return {name_status::too_long, {}};
        }
        reply.name.push_back(static_cast<char>(c));
        c = std::getchar();
    }
    if (c != EOF) {
        (void)std::ungetc(c, stdin);
    }
    if (!reply.name.empty()) {
        reply.status = name_status::ok;
    }
    return reply;
}

}  // namespace vostrel
