/*
 * Packs a folder of sample pages, builds the embedded asset table from the result and checks that
 * each key gives back its original bytes. The data runs from fixture_files() to disk, through
 * pack_folder() into compressed bytes and script hashes held in statics, and from there into the
 * tables that table() makes. Those statics point into packed_, so it has to outlive the tables.
 * Other tests cover the writing of the generated source and entries damaged by hand, and the last
 * one checks the program's own table against hashes worked out from its plain bytes.
 */
#include "context/asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack_folder.hpp"
#include "shell/assets.hpp"
#include "support/log_capture.hpp"

namespace fs = std::filesystem;

namespace {

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same on each
// run. Bytes this irregular hardly compress, which covers the opposite end from long_script().
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Repetitive enough to shrink many times over, so decompression must grow its
// buffer well past the compressed size.
std::string long_script() {
    std::string text;
    // The names cycle from view0 to view96, so the text repeats every 97 lines. The size is tested
    // before a line is added, so the script ends on a whole line at 400,000 bytes or slightly
    // more.
    for (int i = 0; text.size() < 400'000; ++i) {
        text += "export function view" + std::to_string(i % 97) + "(root) { root.textContent = \"ready\"; }\n";
    }
    return text;
}

fs::path make_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "pembly-pack-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
    // writable buffer. On failure the path is empty, and callers must check for that before they
    // write below it.
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// The built pages as the front end's build leaves them, plus the awkward cases.
const std::vector<std::pair<std::string, std::string>>& fixture_files() {
    // A local static, so each call returns the same vector. The hash order test depends on that,
    // as it compares an iterator from one call with end() from another. Keep index.html first: the
    // fallback test takes front() as the page.
    static const std::vector<std::pair<std::string, std::string>> files{
        {"index.html", "<!doctype html><html lang=\"en\"><body><div id=\"root\"></div></body></html>\n"},
        {"assets/main-AB12cd_-.js", "import('./App-Zz9_yy00.js');\n"},
        {"assets/App-Zz9_yy00.js", long_script()},
        {"assets/alpha-00000000.js", "export const alpha = 1;\n"},
        {"assets/worker/aa-11111111.js", "postMessage('?" "?=');\n"},  // a trigraph, were it code
        {"assets/Zeta-22222222.js", "export const zeta = \"\\\"\";\n"},
        {"assets/main-AB12cd_-.css", "#root { color: #222; }\n"},
        {"assets/logo-33333333.png", random_bytes(50'000, 7)},
        {"assets/empty-44444444.txt", ""},
        {"assets/na\xc3\xafve file-55555555.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    };
    return files;
}

// Packs the fixture folder once per suite and shares the result through statics. Two aliases below
// name this class, and GoogleTest treats each as a suite of its own, so set-up and tear-down run
// once for each and must leave nothing behind in the vectors.
class PackedFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new fs::path(make_temp_folder());
        ASSERT_FALSE(folder_->empty());
        for (const auto& [name, bytes] : fixture_files()) {
            const fs::path path = *folder_ / name;
            // Nested names such as assets/worker/aa-11111111.js need their parent folders first,
            // since ofstream does not create them.
            fs::create_directories(path.parent_path());
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before pack_folder() reads the file. Binary mode keeps the random bytes unchanged.
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        auto packed = packer::pack_folder(*folder_);
        ASSERT_TRUE(packed.has_value()) << packed.error();
        packed_ = new packer::PackedFolder(std::move(*packed));
        for (const packer::PackedFile& file : packed_->files) {
            // The entry takes a pointer to the compressed bytes, which stay in packed_. That is
            // why the entries are gathered only after the result has moved to its final place.
            entries_.push_back({file.key, reinterpret_cast<const unsigned char*>(file.compressed.data()),
                                file.compressed.size()});
        }
        // These are views into the hash strings of packed_, valid only while it lives.
        for (const std::string& hash : packed_->script_hashes) hashes_.emplace_back(hash);
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        // The error_code overload keeps a failed clean-up from throwing out of the tear-down.
        fs::remove_all(*folder_, ignored);
        delete folder_;
        delete packed_;
        // The suite under the other alias fills the same vectors again. Without clearing, its
        // table would hold each key twice, with the older entries pointing into freed memory.
        entries_.clear();
        hashes_.clear();
    }

    // An ASSERT in SetUpTestSuite only returns from that function, so the tests check here that
    // there is something to work with.
    void SetUp() override { ASSERT_NE(packed_, nullptr) << "the fixture folder did not pack"; }

    static context::EmbeddedAssetTable table() { return context::EmbeddedAssetTable({entries_, hashes_}); }

    static fs::path* folder_;
    static packer::PackedFolder* packed_;
    static std::vector<context::PackedAsset> entries_;
    static std::vector<std::string_view> hashes_;
};

fs::path* PackedFixture::folder_ = nullptr;
packer::PackedFolder* PackedFixture::packed_ = nullptr;
std::vector<context::PackedAsset> PackedFixture::entries_;
std::vector<std::string_view> PackedFixture::hashes_;

using EmbeddedAssetTable = PackedFixture;
using PackFolder = PackedFixture;

TEST_F(PackFolder, KeysAreSlashAndTheInnerPathSortedByteWise) {
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : fixture_files()) expected.push_back("/" + name);
    // std::string compares bytes as unsigned values, so upper case comes before lower case and the
    // non-ASCII name after its ASCII neighbours: /assets/App-… sorts before /assets/Zeta-…, and
    // that before /assets/alpha-….
    std::ranges::sort(expected);

    std::vector<std::string> keys;
    for (const std::string_view key : table().keys()) keys.emplace_back(key);
    EXPECT_EQ(keys, expected);
}

// The hashes are ordered by lower-cased file name with the folder left out: aa, alpha, app, main,
// zeta. Only the .js files have one; the page, the style sheet and the images add none.
TEST_F(PackFolder, ScriptHashesFollowFileNamesWithoutRegardToCase) {
    // By key, Zeta (upper case) and the worker's script would sort elsewhere.
    const std::vector<std::string> order{"assets/worker/aa-11111111.js", "assets/alpha-00000000.js",
                                         "assets/App-Zz9_yy00.js", "assets/main-AB12cd_-.js",
                                         "assets/Zeta-22222222.js"};
    std::vector<std::string> expected;
    for (const std::string& name : order) {
        const auto file = std::ranges::find(fixture_files(), name, &std::pair<std::string, std::string>::first);
        // Stops on a name that is missing from the fixture, as the next line dereferences the
        // iterator.
        ASSERT_NE(file, fixture_files().end());
        expected.push_back(packer::script_hash(file->second));
    }

    const auto hashes = table().script_hashes();
    ASSERT_EQ(hashes.size(), expected.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        EXPECT_EQ(hashes[i], expected[i]) << "position " << i;
        // The length follows from the form: 8 characters for 'sha256- with its opening quote, 44
        // for the base64 of a 32-byte digest, and 1 for the closing quote. 32 bytes always leave
        // one padding sign, hence the "='" at the end.
        EXPECT_EQ(hashes[i].size(), 53u);
        EXPECT_TRUE(hashes[i].starts_with("'sha256-") && hashes[i].ends_with("='")) << hashes[i];
    }
}

TEST_F(PackFolder, ThePackedSourceDoesNotDependOnTheRun) {
    // Packs the same folder a second time and compares the generated text, so anything that varies
    // between runs, such as the order in which a folder is listed, would show up as a difference.
    const auto again = packer::pack_folder(*folder_);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(packer::render_source(*again), packer::render_source(*packed_));
}

// The build relinks only when the generated source changes, so an unchanged
// table must leave the file and its time alone.
TEST(PackFolderOutput, IsWrittenOnlyWhenItsContentChanges) {
    const fs::path folder = make_temp_folder();
    ASSERT_FALSE(folder.empty());
    // The generated folder does not exist yet, so the first write also has to create it.
    const fs::path output = folder / "generated" / "embedded_assets.cpp";
    const auto first = packer::write_if_changed(output, "one");
    ASSERT_TRUE(first.has_value()) << first.error();
    // Two levels of answer: the outer result tells whether the call worked, the inner bool whether
    // the file was written.
    EXPECT_TRUE(*first);

    // The file's time is moved back a day, so that a rewrite with the same text would show even
    // where file times are coarse.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(output, long_ago);
    const auto same = packer::write_if_changed(output, "one");
    ASSERT_TRUE(same.has_value()) << same.error();
    EXPECT_FALSE(*same);
    EXPECT_EQ(fs::last_write_time(output), long_ago);

    const auto changed = packer::write_if_changed(output, "two");
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_TRUE(*changed);
    std::ifstream stream(output, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "two");
    // The += adds to the file name without a separator, giving embedded_assets.cpp.partial; no
    // such file may stay behind after a successful write.
    EXPECT_FALSE(fs::exists(fs::path(output) += ".partial"));
    fs::remove_all(folder);
}

TEST(PackFolderErrors, AMissingFolderIsAnError) {
    const auto packed = packer::pack_folder(fs::temp_directory_path() / "pembly-pack-no-such-folder");
    ASSERT_FALSE(packed.has_value());
    EXPECT_NE(packed.error().find("not a folder"), std::string::npos) << packed.error();
}

TEST_F(EmbeddedAssetTable, EveryKeyAnswersItsPlainBytesOnEveryLookup) {
    const auto assets = table();
    for (const auto& [name, bytes] : fixture_files()) {
        // The second round shows that a lookup leaves the table unchanged and that the same key
        // can be asked for again.
        for (int round = 0; round < 2; ++round) {
            const auto found = assets.lookup("/" + name);
            // Presence is checked apart from content, because the empty file must be found and
            // give empty text, not count as missing.
            ASSERT_TRUE(found.has_value()) << name;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing 400,000 bytes; the
            // message gives the sizes instead.
            EXPECT_TRUE(*found == bytes) << name << ": " << found->size() << " bytes, expected " << bytes.size();
        }
    }
}

TEST_F(EmbeddedAssetTable, OnlyTheExactWholeKeyIsFound) {
    const auto assets = table();
    // Each of these is close to a real key or lies at an end of the order: "" sorts before all
    // keys and "/zzz" after them. The key with a zero byte is 12 long, the 11 characters of
    // /index.html plus the zero, so a comparison that stops at the zero would wrongly find it.
    // Percent escapes are not decoded at this level.
    const std::string_view missing[] = {
        "/Index.html",
        "/INDEX.HTML",
        "/assets/main-ab12cd_-.js",
        "index.html",
        "/index.htm",
        "/index.html/",
        "/index.html.br",
        std::string_view("/index.html\0", 12),
        "/assets",
        "/assets/",
        "",
        "/",
        "/assets/na%C3%AFve%20file-55555555.svg",
        "/zzz",
    };
    for (const std::string_view key : missing) {
        EXPECT_FALSE(assets.lookup(key).has_value()) << "\"" << key << "\"";
    }
}

TEST_F(EmbeddedAssetTable, ServesThePageThroughTheShellsFallbacks) {
    const auto assets = table();
    const auto page = fixture_files().front().second;
    // The root, an empty path, an unknown route with a query and a wrongly cased script name all
    // get index.html. A mistyped asset path therefore answers with the page, not with an error.
    for (const std::string_view path : {"/", "", "/report?x=1", "/assets/Main-AB12cd_-.js"}) {
        const auto response = shell::resolve_asset(assets, path);
        ASSERT_TRUE(response.has_value()) << path;
        EXPECT_EQ(response->bytes, page) << path;
    }
    // Here the escapes are decoded before the lookup: %C3%AF becomes the two bytes of one letter
    // and %20 a space, which gives the key as packed.
    const auto spaced = shell::resolve_asset(assets, "/assets/na%C3%AFve%20file-55555555.svg");
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(spaced->content_type, "image/svg+xml");
}

TEST(EmbeddedAssetTableDamage, AValueThatDoesNotDecompressIsNotAnAssetAndIsLogged) {
    const auto good = packer::compress("console.log('ok');\n", 11);
    ASSERT_TRUE(good.has_value());
    // Without its last two bytes the compressed stream never reaches its end, so running out of
    // input must count as failure.
    const std::string truncated = good->substr(0, good->size() - 2);
    // The stream itself is complete here, but one byte follows it; input left over after the end
    // also counts as damage.
    const std::string trailing = *good + "x";
    const std::string garbage = random_bytes(64, 3);
    // Returns a pointer into the caller's string, so it must be given a named string that outlives
    // the table, not a temporary.
    auto bytes = [](const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); };
    // Sorted by key, as the table requires.
    const context::PackedAsset entries[] = {
        {"/a-garbage.js", bytes(garbage), garbage.size()},
        {"/b-empty.js", bytes(garbage), 0},
        {"/c-good.js", bytes(*good), good->size()},
        {"/d-trailing.js", bytes(trailing), trailing.size()},
        {"/e-truncated.js", bytes(truncated), truncated.size()},
    };
    const context::EmbeddedAssetTable assets({entries, {}});

    testing_support::LogCapture log;
    // The entry with no compressed bytes is damage too. It differs from an empty file, which packs
    // to a value that can be found and unpacked.
    for (const std::string_view key : {"/a-garbage.js", "/b-empty.js", "/d-trailing.js", "/e-truncated.js"}) {
        EXPECT_FALSE(assets.lookup(key).has_value()) << key;
        EXPECT_TRUE(log.contains("[shell] asset failed to decompress: " + std::string(key))) << key;
    }
    // Exactly one line for each failed lookup.
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(assets.lookup("/c-good.js"), "console.log('ok');\n");
}

TEST(EmbeddedAssets, TheProgramsTableHoldsThePageAndHashesItsScripts) {
    const context::EmbeddedAssetTable& assets = context::embedded_assets();
    const auto keys = assets.keys();
    ASSERT_TRUE(std::ranges::is_sorted(keys));
    // In a sorted list equal keys stand side by side, so this rules out duplicates. Order and
    // uniqueness come first because the binary search below depends on the order.
    ASSERT_TRUE(std::ranges::adjacent_find(keys) == keys.end());
    EXPECT_TRUE(std::ranges::binary_search(keys, "/index.html"));

    std::vector<std::pair<std::string, std::string>> scripts;  // (name without case, hash)
    for (const std::string_view key : keys) {
        const auto plain = assets.lookup(key);
        ASSERT_TRUE(plain.has_value()) << key;
        if (!key.ends_with(".js")) continue;
        // Keeps what follows the last slash, so /assets/worker/aa.js would become aa.js.
        std::string name(key.substr(key.find_last_of('/') + 1));
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which plain char can hold for non-ASCII bytes.
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        scripts.emplace_back(name, packer::script_hash(*plain));
    }
    // Scripts whose names are equal without case keep the order of their keys, which makes the
    // expected list definite.
    std::ranges::stable_sort(scripts, {}, &std::pair<std::string, std::string>::first);

    const auto hashes = assets.script_hashes();
    ASSERT_EQ(hashes.size(), scripts.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], scripts[i].second) << scripts[i].first;
}

}  // namespace
