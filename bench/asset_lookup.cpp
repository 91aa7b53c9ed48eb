// What the embedded table adds to serving an asset, next to the least any
// server of Brotli-packed bytes must do: one decompression into a buffer of
// the known plain size. Both sides decode the same streams, alternately in
// each round, so that machine noise lands on both.
//
//   bench_asset_lookup [--rounds N] [--passes N] [--folder PATH]
//
// Each round times --passes passes over the set per side, and at least as
// many as make 16 MB of output, so that a round of small pages still lasts long
// enough for the clock; the figure is the median of the rounds' ratios.
//
// Without --folder the set is made up here: scripts and stylesheets that
// shrink a lot, and pictures that barely shrink, about as the real pages mix them.
#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"
#include "pack_folder.hpp"

namespace {

struct Options {
    int rounds = 15;
    int passes = 20;
    std::string folder;
};

struct Item {
    std::string key;
    std::string compressed;
    std::size_t plain_size = 0;
};

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string script_text(std::size_t size, unsigned seed) {
    static constexpr std::string_view kWords[] = {"function", "return", "const", "await", "import", "export",
                                                  "this.state", "=>", "{", "}", "(", ")", "null", "view"};
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < size) {
        text += kWords[generator() % std::size(kWords)];
        text += std::to_string(generator() % 400);
        text += (generator() % 9 == 0) ? ";\n" : " ";
    }
    return text;
}

std::string picture_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    // Mostly noise with runs, like image data that deflate already went over.
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = (i % 1024 < 64) ? '\0' : static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

std::optional<Item> make_item(std::string key, const std::string& plain) {
    auto compressed = packer::compress(plain, packer::quality_for(key));
    if (!compressed) {
        std::fprintf(stderr, "bench_asset_lookup: %s\n", compressed.error().c_str());
        return std::nullopt;
    }
    return Item{std::move(key), std::move(*compressed), plain.size()};
}

std::optional<std::vector<Item>> made_up_set() {
    std::vector<Item> items;
    const std::pair<std::string, std::string> files[] = {
        {"/assets/App-AAAAAAAA.js", script_text(1'500'000, 1)},
        {"/assets/index-BBBBBBBB.js", script_text(600'000, 2)},
        {"/assets/index-CCCCCCCC.css", script_text(200'000, 3)},
        {"/assets/pet-DDDDDDDD.png", picture_bytes(3'000'000, 4)},
        {"/assets/walk-EEEEEEEE.webp", picture_bytes(1'000'000, 5)},
        {"/index.html", "<!doctype html><html lang=\"en\"><body><div id=\"root\"></div></body></html>\n"},
    };
    for (const auto& [key, plain] : files) {
        auto item = make_item(key, plain);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    std::ranges::sort(items, {}, &Item::key);
    return items;
}

std::optional<std::vector<Item>> folder_set(const std::string& folder) {
    auto packed = packer::pack_folder(folder);
    if (!packed) {
        std::fprintf(stderr, "bench_asset_lookup: %s\n", packed.error().c_str());
        return std::nullopt;
    }
    std::vector<Item> items;
    for (packer::PackedFile& file : packed->files) {
        items.push_back(Item{std::move(file.key), std::move(file.compressed), file.plain_size});
    }
    return items;
}

// A decoded byte read now and then keeps the compiler from dropping the work.
std::uint64_t g_sink = 0;

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            options.rounds = std::atoi(argv[++i]);
        } else if (flag == "--passes" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            options.passes = std::atoi(argv[++i]);
        } else if (flag == "--folder" && i + 1 < argc) {
            options.folder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--passes N] [--folder PATH]\n", argv[0]);
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    const auto items = options.folder.empty() ? made_up_set() : folder_set(options.folder);
    if (!items || items->empty()) return 1;

    std::vector<context::PackedAsset> entries;
    std::size_t plain_total = 0;
    std::size_t compressed_total = 0;
    for (const Item& item : *items) {
        entries.push_back({item.key, reinterpret_cast<const unsigned char*>(item.compressed.data()),
                           item.compressed.size()});
        plain_total += item.plain_size;
        compressed_total += item.compressed.size();
    }
    const context::EmbeddedAssetTable table({entries, {}});

    auto ours = [&] {
        for (const Item& item : *items) {
            const auto plain = table.lookup(item.key);
            if (!plain || plain->size() != item.plain_size) {
                std::fprintf(stderr, "bench_asset_lookup: %s did not decode\n", item.key.c_str());
                std::exit(1);
            }
            g_sink += plain->empty() ? 0 : static_cast<unsigned char>(plain->back());
        }
    };
    auto plain = [&] {
        for (const Item& item : *items) {
            std::string out(item.plain_size, '\0');
            std::size_t size = out.size();
            const auto result = BrotliDecoderDecompress(
                item.compressed.size(), reinterpret_cast<const std::uint8_t*>(item.compressed.data()), &size,
                reinterpret_cast<std::uint8_t*>(out.data()));
            if (result != BROTLI_DECODER_RESULT_SUCCESS || size != item.plain_size) {
                std::fprintf(stderr, "bench_asset_lookup: %s did not decode\n", item.key.c_str());
                std::exit(1);
            }
            g_sink += out.empty() ? 0 : static_cast<unsigned char>(out.back());
        }
    };
    // Small sets need many passes before a round outlasts the clock's grain and the noise.
    constexpr std::size_t kBytesPerRound = 16'000'000;
    const int passes = std::max<int>(options.passes, static_cast<int>(kBytesPerRound / std::max<std::size_t>(plain_total, 1)));
    // Megabytes of plain output per second over the passes of one round.
    auto timed = [&](auto&& pass) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < passes; ++i) pass();
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        return static_cast<double>(plain_total) * passes / 1e6 / seconds.count();
    };

    ours();
    plain();
    std::vector<double> ours_mbps;
    std::vector<double> plain_mbps;
    std::vector<double> ratios;
    for (int round = 0; round < options.rounds; ++round) {
        // Who goes first alternates, so neither side always meets a warm cache.
        if (round % 2 == 0) {
            ours_mbps.push_back(timed(ours));
            plain_mbps.push_back(timed(plain));
        } else {
            plain_mbps.push_back(timed(plain));
            ours_mbps.push_back(timed(ours));
        }
        ratios.push_back(ours_mbps.back() / plain_mbps.back());
    }

    const double ours_median = median(ours_mbps);
    const double plain_median = median(plain_mbps);
    const double ratio = median(ratios);
    std::printf("asset lookup: %zu assets, %zu plain bytes from %zu compressed, %d rounds of %d passes\n",
                items->size(), plain_total, compressed_total, options.rounds, passes);
    std::printf("  plain Brotli into a buffer of known size: %8.1f MB/s\n", plain_median);
    std::printf("  table lookup and decompression:           %8.1f MB/s\n", ours_median);
    std::printf("  ratio ours/plain: %.3f (median of the rounds' ratios)\n", ratio);
    std::printf("RESULT asset_lookup plain_mbps=%.1f ours_mbps=%.1f ratio=%.3f\n", plain_median, ours_median, ratio);
    return g_sink == 42 ? 3 : 0;
}
