#pragma once
// The Ask window's two modes (a composer bar, or the panel once the account has a
// conversation), the size of each, the frame the page reads and sets in logical
// pixels, the stretch over the monitor and back, and the panel's growth when the
// first message leaves the bar.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/settings.hpp"
#include "core/window_placement.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace assistant {

inline constexpr double kAskMinWidth = 390;
inline constexpr double kBarHeight = 233;
inline constexpr double kPanelMinHeight = 609;
inline constexpr double kPanelDefaultWidth = 440;
inline constexpr double kPanelDefaultHeight = 699;
// What panel mode adds to the remembered height (the conversation's header and composer).
inline constexpr double kPanelChromeHeight = 129;

// True in panel mode: the settings' askConversationPresent; false when the lock is poisoned.
bool read_ask_panel_mode(const shell::App& app);
std::string panel_mode_word(bool panel);

// The default size of the current mode, in the page's pixels.
std::pair<double, double> ask_default_frame(const shell::App& app);
// The default panel size for a remembered [width, height]; 440 x 699 without one.
std::pair<double, double> panel_default_frame(const std::optional<std::array<double, 2>>& remembered);
double ask_min_height(bool panel);

// The Ask page is laid out in its own pixels, and the web view draws each of them as
// scale factor × text scale physical pixels: a desktop's large text zooms the whole
// page. Every size of the window (its default, its minimum, the page's frame, the
// remembered panel) counts in those pixels, so the page keeps the room it is laid out
// for. (See pet_window::window_scale_factor.)
double ask_page_scale(const shell::Window& ask);
// The mode's minimum in the page's pixels (390 wide; 609 high as a panel, 233 as a bar),
// no larger than `work_area` holds at `page_scale`: a minimum past the work area would
// have the window manager push the window off the screen.
std::pair<double, double> ask_min_frame(bool panel, double page_scale,
                                        const std::optional<shell::PhysicalRect>& work_area);
// Gives the Ask window its mode's minimum size on the monitor it stands on. A desktop
// that cannot limit the size is ignored: the frame commands keep the minimum for the
// page's own resizing.
void apply_ask_min_size(const shell::App& app, const shell::Window& ask, bool panel);

// Nearest integer, halves away from zero, saturated to 32 bits.
std::int32_t round_to_i32(double value);
using core::clamp_to_i32;
// max(round(logical x scale), 1), capped at the 32-bit size range.
std::uint32_t physical_extent(double logical, double scale);

// Grows (x, y, w, h) to at least min_width x min_height keeping its bottom-right
// corner, then pulls it into the work area it overlaps, no larger than that holds.
shell::PhysicalRect grow_ask_rect_in_work_area(const shell::PhysicalRect& rect, std::uint32_t min_width,
                                               std::uint32_t min_height,
                                               const std::optional<shell::PhysicalRect>& work_area);

// The monitor under the middle of a window's outer rectangle; nothing off every screen.
std::optional<shell::Monitor> monitor_of_window(const shell::App& app, const shell::PhysicalRect& outer);

// Changes the settings without announcing it: core::write_settings, normalised, with
// neither a tray refresh nor "settings://changed".
base::Status store_settings_quietly(const shell::App& app, const std::function<void(core::Settings&)>& change);

// Command bodies.
base::Result<base::Json> get_ask_panel_mode(const shell::App& app, const std::string& caller);
base::Result<base::Json> set_ask_conversation_present(const shell::App& app, const std::string& caller,
                                                      bool present);
base::Result<base::Json> mark_ask_message_sent(const shell::App& app, const std::string& caller);
base::Result<base::Json> get_ask_window_frame(const shell::App& app, const std::string& caller);
base::Result<base::Json> set_ask_window_frame(const shell::App& app, const std::string& caller, double x, double y,
                                              double width, double height);
base::Result<base::Json> begin_ask_edge_resize(const std::string& caller, const std::string& direction);
base::Result<base::Json> set_ask_window_expanded(const shell::App& app, const std::string& caller, bool expanded);

}  // namespace assistant
