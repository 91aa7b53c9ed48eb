// Local files reach the real program's pages through the asset scheme, streamed
// from the file the program opened, whole or in the part a Range header asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "script_folder.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

#ifdef PEMBLY_E2E_HOOKS_BUILT

// Byte i of the file is i % 251, so any part read shows where it came from.
void write_counting_file(const fs::path& path, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The page reads the file whole and in parts, counting the bytes that are not
// where they belong, and tries a link to it.
const char* const kReadParts = R"JS(
const url = (path) => 'asset://localhost/' + encodeURIComponent(path);
const read = async (path, range) => {
  const response = await fetch(url(path), range ? { headers: { Range: range } } : {});
  const body = new Uint8Array(await response.arrayBuffer());
  const from = range && response.status === 206 ? Number(/^bytes=(\d*)/.exec(range)[1] || 0) : 0;
  let misplaced = 0;
  for (let i = 0; i < body.length; i++) if (body[i] !== (from + i) % 251) misplaced++;
  return { status: response.status, length: body.length, misplaced, size: response.headers.get('Content-Length'),
           range: response.headers.get('Content-Range') };
};
let link;
try {
  link = 'served: ' + (await read(LINK, null)).status;
} catch (error) {
  link = 'refused';
}
return {
  whole: await read(FILE, null),
  part: await read(FILE, 'bytes=1000-1999'),
  open: await read(FILE, 'bytes=4194000-'),
  past: await read(FILE, 'bytes=99999999-'),
  link,
};
)JS";

TEST(LocalMedia, PagesReadLocalFilesWholeAndInParts) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";

    const fs::path media = session.home() / ".local/share/com.pemblynook.zorvy" / "media";
    fs::create_directories(media);
    // Big enough to take many reads of the stream.
    const fs::path file = media / "counting.bin";
    write_counting_file(file, 4 * 1024 * 1024);
    const fs::path link = media / "alias.bin";
    fs::create_symlink("counting.bin", link);

    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();

    const std::string script = "const FILE = " + Json(file.string()).dump() +
                               ";\nconst LINK = " + Json(link.string()).dump() + ";\n" + kReadParts;
    scripts.request("media", "main", script);
    ASSERT_TRUE(session.wait_until([&] { return fs::exists(scripts.result_path("media")); }, 60s))
        << session.program_log();
    const std::string answer = scripts.result("media");
    const auto json = Json::parse(answer, nullptr, false);
    ASSERT_TRUE(json.contains("ok")) << answer << "\n" << session.program_log();
    const Json& result = json["ok"];

    // The page can read which part it was given, though the file comes from another origin.
    const auto read = [](int status, int length, Json range) {
        return Json{{"status", status},
                    {"length", length},
                    {"misplaced", 0},
                    {"size", std::to_string(length)},
                    {"range", std::move(range)}};
    };
    EXPECT_EQ(result["whole"], read(200, 4 * 1024 * 1024, nullptr)) << answer;
    EXPECT_EQ(result["part"], read(206, 1000, "bytes 1000-1999/4194304")) << answer;
    EXPECT_EQ(result["open"], read(206, 4 * 1024 * 1024 - 4194000, "bytes 4194000-4194303/4194304")) << answer;
    EXPECT_EQ(result["past"]["status"], 416) << answer;
    EXPECT_EQ(result["past"]["range"], "bytes */4194304") << answer;
    EXPECT_EQ(result["link"], "refused") << answer;
}

#endif

}  // namespace
