// How reading JSON text scales with its size: objects of more and more keys
// (the shape of a settings.json that another tool filled with unknown keys)
// and arrays of as many small records, through the reader every file and
// message goes through, plus settings.json of a megabyte read as a record.
// Reading must stay close to linear: the cost per byte of the largest object
// may be at most twice that of the smallest.
//
//   bench_json_read [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.hpp"
#include "core/settings.hpp"

namespace {

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string object_of_keys(std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) {
        if (i > 0) text += ",";
        text += "\"unknownKey" + std::to_string(i) + "\":\"some value " + std::to_string(i) + "\"";
    }
    return text + "}";
}

std::string array_of_records(std::size_t records) {
    std::string text = "[";
    for (std::size_t i = 0; i < records; ++i) {
        if (i > 0) text += ",";
        text += "{\"id\":\"pet-" + std::to_string(i) + "\",\"name\":\"n\",\"scale\":1.5}";
    }
    return text + "]";
}

std::string large_settings_file(std::size_t bytes) {
    std::string text = R"({"locale":"ko","localeInitialized":true,"petScale":1.2)";
    for (std::size_t i = 0; text.size() < bytes; ++i) text += ",\"unknown" + std::to_string(i) + "\":[1,2,3]";
    return text + "}";
}

// Median microseconds of `rounds` runs of `read`.
template <class Read>
double time_us(int rounds, Read read) {
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!read()) {
            std::fprintf(stderr, "bench_json_read: a text did not read\n");
            std::exit(1);
        }
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return median(samples);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 2;
        }
    }

    std::printf("JSON read, median of %d rounds\n", rounds);
    double smallest_ns_per_byte = 0;
    double largest_ns_per_byte = 0;
    for (const std::size_t keys : {7'500u, 15'000u, 30'000u, 60'000u}) {
        const std::string object = object_of_keys(keys);
        const std::string records = array_of_records(keys);
        const double object_us = time_us(rounds, [&] { return base::parse_strict_json(object).has_value(); });
        const double records_us = time_us(rounds, [&] { return base::parse_json(records).has_value(); });
        const double ns_per_byte = object_us * 1000 / static_cast<double>(object.size());
        if (smallest_ns_per_byte == 0) smallest_ns_per_byte = ns_per_byte;
        largest_ns_per_byte = ns_per_byte;
        std::printf("  object of %6zu keys (%7zu bytes): %9.0f us  %5.1f ns/byte;  %6zu records: %9.0f us\n", keys,
                    object.size(), object_us, ns_per_byte, keys, records_us);
    }
    const std::string settings = large_settings_file(1024 * 1024);
    const double settings_us = time_us(rounds, [&] { return core::read_settings_text(settings).has_value(); });
    std::printf("  settings.json of %zu bytes: %.0f us\n", settings.size(), settings_us);
    const double ratio = largest_ns_per_byte / smallest_ns_per_byte;
    std::printf("  cost per byte, largest/smallest object: %.2f (target at most 2)\n", ratio);
    std::printf("RESULT json_read settings_us=%.0f ratio=%.2f\n", settings_us, ratio);
    return 0;
}
