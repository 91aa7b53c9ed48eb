// Build step: packs the built web pages into the source of the embedded asset
// table. Usage:
//   pack_assets <pages folder> <output .cpp> <output .hpp | none> [<depfile>]
// Outputs are rewritten only when their content changes, so an unchanged
// folder costs no recompilation.
#include <cstdio>
#include <string>
#include <string_view>

#include "pack_folder.hpp"

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "pack_assets: %s\n", text.c_str());
    return 1;
}

bool write(const std::string& path, std::string_view content, std::string& error) {
    const auto written = packer::write_if_changed(path, content);
    if (!written) error = written.error();
    return written.has_value();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        return fail("usage: pack_assets <pages folder> <output .cpp> <output .hpp | none> [<depfile>]");
    }
    const std::string folder = argv[1];
    const std::string source_path = argv[2];
    const std::string header_path = argv[3];

    const auto packed = packer::pack_folder(folder);
    if (!packed) return fail(packed.error());

    std::string error;
    if (!write(source_path, packer::render_source(*packed), error)) return fail(error);
    if (header_path != "none" && !write(header_path, packer::render_header(), error)) return fail(error);
    if (argc == 5 && !write(argv[4], packer::render_depfile(source_path, *packed), error)) return fail(error);

    std::size_t plain = 0;
    std::size_t compressed = 0;
    for (const packer::PackedFile& file : packed->files) {
        plain += file.plain_size;
        compressed += file.compressed.size();
    }
    std::printf("pack_assets: %zu files, %zu scripts, %zu bytes packed into %zu\n", packed->files.size(),
                packed->script_hashes.size(), plain, compressed);
    return 0;
}
