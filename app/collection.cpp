#include "app/collection.hpp"

namespace vostrel {

namespace {

constexpr bool windows_paths = std::filesystem::path::preferred_separator == '\\';

}  // namespace

native_view file_name_of(native_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = path[i];
        if (c == '/' || (windows_paths && (c == '\\' || (c == ':' && i == 1)))) {
            start = i + 1;
        }
    }
    return path.substr(start);
}

native_view dol_stem(native_view rom) {
    native_view name = file_name_of(rom);
    const std::size_t dot = name.rfind('.');
    if (dot != native_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return name;
}

std::filesystem::path dol_name_for(native_view rom) {
    std::filesystem::path::string_type name(dol_stem(rom));
    for (const char c : {'.', 'd', 'o', 'l'}) {
        name.push_back(static_cast<std::filesystem::path::value_type>(c));
    }
    return name;
}

std::filesystem::path path_in_folder(const std::filesystem::path& folder,
                                     const std::filesystem::path& name) {
    std::filesystem::path::string_type text = folder.native();
    const bool ends_in_separator =
        !text.empty() &&
        (text.back() == '/' || text.back() == std::filesystem::path::preferred_separator);
    if (!ends_in_separator) {
        text.push_back(std::filesystem::path::preferred_separator);
    }
    text += name.native();
    return text;
}

}  // namespace vostrel
