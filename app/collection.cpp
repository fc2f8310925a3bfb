#include "app/collection.hpp"

namespace vostrel {

std::filesystem::path dol_name_for(const std::filesystem::path& rom) {
    std::filesystem::path::string_type name = rom.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot != std::filesystem::path::string_type::npos && dot > 0) {
        name.erase(dot);
    }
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
