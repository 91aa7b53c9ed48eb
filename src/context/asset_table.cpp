#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "base/log.hpp"

namespace context {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Fills `out` with the plain bytes; false when the stream is damaged or cut short.
bool decompress(std::span<const unsigned char> compressed, std::string& out) {
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return false;

    // Text grows about four times and media barely at all: four times the
    // compressed size holds a small page in one go, a big file gets no more
    // than 64 KiB of slack to carry, and doubling keeps the copies few.
    const std::size_t first_guess = std::min(compressed.size() * 4, compressed.size() + 64 * 1024);
    out.resize(std::max<std::size_t>(first_guess, 1024));
    std::size_t written = 0;
    const unsigned char* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    while (true) {
        auto* next_out = reinterpret_cast<unsigned char*>(out.data()) + written;
        std::size_t available_out = out.size() - written;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                out.resize(written);
                // Bytes after the end of the stream mean the value is not what the packer wrote.
                return available_in == 0;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(std::max<std::size_t>(out.size() * 2, 4096));
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            case BROTLI_DECODER_RESULT_ERROR:
                return false;
        }
        return false;
    }
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(PackedAssets packed) : packed_(packed) {}

std::optional<std::string> EmbeddedAssetTable::lookup(std::string_view key) const {
    const auto entries = packed_.entries;
    const auto found = std::ranges::lower_bound(entries, key, {}, &PackedAsset::key);
    if (found == entries.end() || found->key != key) return std::nullopt;

    std::string plain;
    if (!decompress({found->data, found->size}, plain)) {
        base::log_line("shell", "asset failed to decompress: " + std::string(key));
        return std::nullopt;
    }
    return plain;
}

std::span<const std::string_view> EmbeddedAssetTable::script_hashes() const { return packed_.script_hashes; }

std::vector<std::string_view> EmbeddedAssetTable::keys() const {
    std::vector<std::string_view> keys;
    keys.reserve(packed_.entries.size());
    for (const PackedAsset& entry : packed_.entries) keys.push_back(entry.key);
    return keys;
}

const EmbeddedAssetTable& embedded_assets() {
    static const EmbeddedAssetTable table(generated_packed_assets());
    return table;
}

}  // namespace context
