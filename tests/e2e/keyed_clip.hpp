#pragma once
// A keyed pet clip for the end-to-end tests: a red square on green, keyed with the
// same filter chain the cache uses, so a test can tell keyed-out pixels from the figure.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace e2e {

inline bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes the 64 x 64 keyed WebM to `keyed`, its unkeyed source beside `scratch`.
inline bool make_keyed_clip(const std::filesystem::path& scratch, const std::filesystem::path& keyed) {
    const auto clip = scratch / "clip.mp4";
    return run_quietly("/usr/bin/ffmpeg -nostdin -y -f lavfi -i "
                       "'color=c=0x00FF00:s=64x64:d=2:r=10,drawbox=x=16:y=16:w=32:h=32:color=red:t=fill' "
                       "-c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'") &&
           run_quietly("/usr/bin/ffmpeg -hide_banner -nostdin -y -i '" + clip.string() +
                       "' -vf chromakey=0x00FF00:0.22:0.10,despill=type=green:mix=0.5:expand=0.1,format=yuva444p,"
                       "format=yuva420p -an -c:v libvpx-vp9 -pix_fmt yuva420p -crf 28 -b:v 0 -deadline good "
                       "-cpu-used 4 -auto-alt-ref 0 -f webm '" + keyed.string() + "'");
}

// The program's data folder under `home` with one pet, "p1" named Pip, whose only video
// is a keyed clip named `file` in its cache folder. Answers the clip's path, or an
// empty path when ffmpeg could not make it.
inline std::filesystem::path keyed_pet(const std::filesystem::path& home, const std::string& file) {
    const auto data = home / ".local/share/com.pemblynook.zorvy";
    const auto videos = data / "pets" / "p1" / "keyed-videos";
    std::filesystem::create_directories(videos);
    const auto keyed = videos / file;
    if (!make_keyed_clip(home, keyed)) return {};
    std::ofstream(data / "settings.json") << R"({"petEnabled":true,"activePetId":"p1","pets":[{"id":"p1","name":"Pip",)"
                                          << R"("generatedVideoPaths":[")" << keyed.string() << R"("]}]})";
    return keyed;
}

}  // namespace e2e
