#pragma once
// Small ZIP archives for the tests, written with libzip.

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace cb5test {

struct ZipEntry {
    std::string Name;
    std::string Data;
    bool Symlink = false; // a unix symbolic link whose target is Data
    bool Store = false;   // no compression, so the archive is as large as the data
};

inline void MakeArchive(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("zip_open failed");
    for (const ZipEntry& entry : entries) {
        zip_int64_t index;
        if (!entry.Name.empty() && entry.Name.back() == '/' && entry.Data.empty()) {
            index = zip_dir_add(zip, entry.Name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer_create(entry.Data.data(), entry.Data.size(), 0, nullptr);
            index = zip_file_add(zip, entry.Name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            throw std::runtime_error("zip_file_add failed for " + entry.Name + ": " + zip_strerror(zip));
        if (entry.Store)
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (entry.Symlink)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (0120777u << 16));
    }
    // The buffers above must outlive the write, which happens here.
    if (zip_close(zip) != 0)
        throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(zip));
}

// Every regular file and folder under root, as paths relative to it, sorted.
inline std::vector<std::string> TreeOf(const std::filesystem::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        names.push_back(std::filesystem::relative(it->path(), root).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace cb5test
