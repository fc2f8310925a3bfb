#pragma once

// Standard output as the place a DOL goes (-o -), for a pipe into another
// program or a redirect.

#include <cstddef>

#include "dol/byte_stream.hpp"
#include "system/file_identity.hpp"
#include "system/system_error.hpp"

namespace vostrel {

// Whether standard output is a terminal (a console on Windows), where a
// DOL's bytes would only garble the screen.
bool standard_output_is_terminal();

// The file that standard output writes to, when it is one: a redirect may
// name an input of the run.
file_identity standard_output_identity();

// Writes to standard output, as it is, with no translation of line ends.
class standard_output_sink final : public byte_sink {
public:
    bool write_all(const unsigned char* data, std::size_t size) override;
    // What the system said of the write that failed.
    system_error_code error() const { return error_; }

private:
    system_error_code error_;
};

}  // namespace vostrel
