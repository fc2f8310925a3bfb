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
    // Bytes read while looking for a byte-order mark that turned out not
    // to be one; they are the start of the input.
    std::string pending;
    int c = std::getchar();
    // A UTF-8 byte-order mark, as Windows editors write, is not part of
    // the name.
    static constexpr unsigned char bom[] = {0xEF, 0xBB, 0xBF};
    for (const unsigned char expected : bom) {
        if (c != expected) {
            break;
        }
        pending.push_back(static_cast<char>(c));
        c = std::getchar();
    }
    if (pending.size() == sizeof bom) {
        pending.clear();
    }
    // What is pending cannot be white space, so the word starts with it.
    if (pending.empty()) {
        while (c != EOF && is_space(c)) {
            c = std::getchar();
        }
    }
    name_reply reply{name_status::none, pending};
    while (c != EOF && !is_space(c)) {
        if (reply.name.size() >= output_name_max_length) {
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
