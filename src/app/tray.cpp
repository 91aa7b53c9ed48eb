#include "app/tray.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>

#include "assistant/ask_window.hpp"
#include "assistant/tutorial_runtime.hpp"
#include "base/log.hpp"
#include "context/context.hpp"
#include "core/app_state.hpp"
#include "core/clock_text.hpp"
#include "core/locale_config.hpp"
#include "core/settings_changes.hpp"
#include "main_window/main_window.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/window_layout.hpp"
#include "pets/pet_enabled.hpp"
#include "presentations/timed_away.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace app {
namespace {

constexpr std::string_view kOpenAppId = "open_app";
constexpr std::string_view kOpenAskId = "open_ask";
constexpr std::string_view kTogglePetId = "toggle_pet";
constexpr std::string_view kPetScaleId = "pet_scale";
constexpr std::string_view kQuitId = "quit";
constexpr std::string_view kPetScaleItemPrefix = "pet_scale_";
// The Ask item goes second, right under the main window's item.
constexpr std::size_t kAskItemPosition = 1;

// Everything the menu's texts and ticks depend on, read once per build or refresh.
struct TrayInputs {
    const core::NativeMessages* texts = nullptr;
    bool pet_enabled = true;
    // Without a pet there is nothing to show, hide or size: those items are greyed out.
    bool has_pet = true;
    std::uint16_t scale_percent = 100;
    bool main_visible = false;
    bool ask_available = false;
    bool ask_visible = false;
    // While a Skill has the pet out exploring: when it comes back, as the desktop's
    // local clock reads ("13:07").
    std::optional<std::string> away_until;
};

// The local clock's hours and minutes of a wall time, as the user's language writes them.
std::string local_clock_text(std::string_view locale, runtime::WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    return core::clock_text(locale, local.tm_hour, local.tm_min);
}

struct ItemEdit {
    std::string id;
    std::optional<std::string> text;
    std::optional<bool> checked;
    std::optional<bool> enabled;
};

bool window_visible(const shell::App& app, std::string_view label) {
    auto window = app.get_window(label);
    // A failed query counts as hidden: the menu then offers to open, the harmless choice.
    return window && window->is_visible().value_or(false);
}

TrayInputs read_tray_inputs(const shell::App& app) {
    std::string locale = core::default_locale();
    TrayInputs inputs;
    double pet_scale = 1.0;
    auto state = app.try_state<core::AppState>();
    if (state) {
        // Copied and released at once: nothing below may run under the settings lock.
        std::optional<core::Settings> settings;
        if (auto locked = state->settings.lock()) settings = **locked;
        if (settings) {
            locale = settings->locale;
            inputs.pet_enabled = settings->pet_enabled;
            pet_scale = settings->pet_scale;
            // A failed look (a poisoned lock) keeps the items usable, the harmless choice.
            inputs.has_pet = pet_window::pet_available(*state, *settings).value_or(true);
        }
        inputs.ask_available = state->ask_available.load();
    }
    inputs.texts = &core::native_messages_for_locale(locale);
    inputs.scale_percent = pet_scale_percent(pet_scale);
    inputs.main_visible = window_visible(app, "main");
    inputs.ask_visible = window_visible(app, "ask");
    if (auto back = presentations::timed_away_return_time(app)) {
        if (auto text = local_clock_text(locale, *back); !text.empty()) inputs.away_until = std::move(text);
    }
    return inputs;
}

const std::string& open_app_text(const TrayInputs& in) {
    return in.main_visible ? in.texts->close_app : in.texts->open_app;
}
const std::string& ask_text(const TrayInputs& in) {
    return in.ask_available && in.ask_visible ? in.texts->close_ask : in.texts->open_ask;
}
// A greyed pet item says why it does nothing: there is no pet yet.
std::string pet_item_text(const TrayInputs& in, std::string text) {
    if (!in.has_pet) text += in.texts->no_pet;
    return text;
}
// A pet out exploring is not on the desktop: the item says so, and when it comes back.
std::string away_note(const TrayInputs& in, const std::string& until) {
    std::string note = in.texts->away_until;
    if (auto at = note.find("{time}"); at != std::string::npos) note.replace(at, 6, until);
    return note;
}
std::string toggle_text(const TrayInputs& in) {
    std::string text = pet_item_text(in, in.pet_enabled ? in.texts->hide : in.texts->show);
    if (in.pet_enabled && in.has_pet && in.away_until) text += away_note(in, *in.away_until);
    return text;
}
std::string scale_text(const TrayInputs& in) {
    return pet_item_text(in, in.texts->scale + " " + std::to_string(in.scale_percent) + "%");
}
std::string pet_scale_item_id(std::uint16_t percent) { return std::string(kPetScaleItemPrefix) + std::to_string(percent); }

shell::TrayMenuItem plain_item(std::string_view id, std::string text) {
    shell::TrayMenuItem item;
    item.id = std::string(id);
    item.text = std::move(text);
    item.enabled = true;
    return item;
}

shell::TrayMenuItem scale_check_item(std::uint16_t percent, std::uint16_t current) {
    shell::TrayMenuItem item = plain_item(pet_scale_item_id(percent), std::to_string(percent) + "%");
    item.checked = percent == current;
    return item;
}

shell::TrayMenuItem* find_item(std::vector<shell::TrayMenuItem>& items, std::string_view id) {
    for (auto& item : items) {
        if (item.id == id) return &item;
        if (auto* inner = find_item(item.submenu, id)) return inner;
    }
    return nullptr;
}

// Copies a slot's content; a poisoned slot is reported and answers nothing.
template <class T>
std::optional<T> copy_slot(base::Guarded<T>& slot, std::string_view name) {
    auto held = slot.lock();
    if (!held) {
        base::log_line("tray", std::string(name) + " lock poisoned");
        return std::nullopt;
    }
    return **held;
}

// Replaces a slot's content; a poisoned slot is reported and keeps what it had.
template <class T>
void store_slot(base::Guarded<T>& slot, T value, std::string_view name) {
    auto held = slot.lock();
    if (!held) {
        base::log_line("tray", std::string(name) + " lock poisoned");
        return;
    }
    **held = std::move(value);
}

std::shared_ptr<TrayHandles> ensure_tray_handles(const shell::App& app) {
    if (auto existing = app.try_state<TrayHandles>()) return existing;
    app.manage(std::make_shared<TrayHandles>());
    return app.try_state<TrayHandles>();
}

// Hands a changed copy of the menu to the shell and keeps it once the shell took it, so
// that a menu the shell refused is not mistaken for the one on screen.
base::Status publish_menu(const shell::App& app, TrayHandles& handles, std::vector<shell::TrayMenuItem> menu) {
    auto tray = app.tray();
    if (!tray) return base::fail("the tray icon does not exist");
    if (auto set = tray->set_menu(menu); !set) return set;
    store_slot(handles.menu, std::optional<std::vector<shell::TrayMenuItem>>(std::move(menu)), "tray menu");
    return base::ok();
}

void refresh_on_main_thread(const shell::App& app) {
    auto handles = tray_handles(app);
    if (!handles) return;
    const TrayInputs in = read_tray_inputs(app);

    // One lock at a time, each only while its handle is copied; a poisoned or empty slot
    // leaves its item as it was.
    std::vector<ItemEdit> edits;
    auto edit_text = [&](base::Guarded<std::optional<std::string>>& slot, std::string_view name, std::string text) {
        auto id = copy_slot(slot, name);
        if (id && *id) edits.push_back(ItemEdit{**id, std::move(text), std::nullopt, std::nullopt});
    };
    auto edit_pet_item = [&](base::Guarded<std::optional<std::string>>& slot, std::string_view name, std::string text) {
        auto id = copy_slot(slot, name);
        if (id && *id) edits.push_back(ItemEdit{**id, std::move(text), std::nullopt, in.has_pet});
    };
    edit_text(handles->open_app_item, "open app item", open_app_text(in));
    edit_pet_item(handles->toggle_item, "toggle item", toggle_text(in));
    edit_text(handles->ask_item, "Ask item", ask_text(in));
    edit_text(handles->quit_item, "quit item", in.texts->quit);
    edit_pet_item(handles->scale_submenu, "scale submenu", scale_text(in));
    if (auto scale_items = copy_slot(handles->scale_items, "scale items")) {
        for (const auto& [percent, id] : *scale_items) {
            edits.push_back(ItemEdit{id, std::nullopt, percent == in.scale_percent, std::nullopt});
        }
    }

    auto current = copy_slot(handles->menu, "tray menu");
    if (!current || !*current) return;
    std::vector<shell::TrayMenuItem> menu = std::move(**current);
    for (const auto& edit : edits) {
        // The Ask item's edit finds nothing while the item is out of the menu.
        auto* item = find_item(menu, edit.id);
        if (item == nullptr) continue;
        if (edit.text) item->text = *edit.text;
        if (edit.checked) item->checked = *edit.checked;
        if (edit.enabled) item->enabled = *edit.enabled;
    }
    if (auto published = publish_menu(app, *handles, std::move(menu)); !published) {
        base::log_line("tray", "failed to refresh tray menu: " + published.error());
    }
}

base::Status sync_ask_item_on_main_thread(const shell::App& app) {
    auto handles = tray_handles(app);
    auto state = app.try_state<core::AppState>();
    if (!handles || !state) return base::ok();
    const TrayInputs in = read_tray_inputs(app);

    auto ask_id = copy_slot(handles->ask_item, "Ask item");
    if (!ask_id) return base::fail(std::string(base::kPoisonedLock));
    auto current = copy_slot(handles->menu, "tray menu");
    if (!current) return base::fail(std::string(base::kPoisonedLock));
    if (!*ask_id || !*current) return base::ok();

    std::vector<shell::TrayMenuItem> menu = std::move(**current);
    if (auto* item = find_item(menu, **ask_id)) item->text = ask_text(in);
    const bool available = in.ask_available;
    const bool previous = handles->ask_item_present.exchange(available);
    if (previous != available) {
        if (available) {
            menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(std::min(kAskItemPosition, menu.size())),
                        plain_item(**ask_id, ask_text(in)));
        } else {
            std::erase_if(menu, [&](const shell::TrayMenuItem& item) { return item.id == **ask_id; });
        }
    }
    if (auto published = publish_menu(app, *handles, std::move(menu)); !published) {
        // The flag tells whether the item is in the menu on screen, so it goes back.
        handles->ask_item_present.store(previous);
        return published;
    }
    return base::ok();
}

void set_pet_scale_from_menu(const shell::App& app, std::uint16_t percent) {
    // The pet window resizes with the scale, and window operations run on the main thread.
    const double scale = static_cast<double>(percent) / 100.0;
    shell::App handle = app;
    handle.run_on_main_thread([handle, scale] {
        auto changed = pet_window::apply_pet_scale(handle, scale);
        if (!changed) {
            base::log_line("tray", "failed to set pet scale: " + changed.error());
            // The item the user ticked must fall back to the size that is really stored.
            refresh_tray(handle);
        }
    });
}

void toggle_pet_from_menu(const shell::App& app) {
    // The pet's own on/off operations write the setting and bring the window along;
    // they touch the window, so they run on the main thread.
    shell::App handle = app;
    handle.run_on_main_thread([handle] {
        auto outcome = pets::toggle_pet_visibility(handle);
        if (!outcome) base::log_line("tray", "failed to toggle the pet: " + outcome.error());
    });
}

void toggle_main_window_from_menu(shell::App app) {
    app.run_on_main_thread([app]() mutable {
        auto main = app.get_window("main");
        // Both paths refresh the tray themselves.
        auto outcome = main && main->is_visible().value_or(false) ? main_window::hide_main_window(app) : main_window::show_main_window(app);
        if (!outcome) base::log_line("tray", "failed to toggle main window: " + outcome.error());
    });
}

void open_or_close_ask_from_menu(shell::App app) {
    app.run_on_main_thread([app]() mutable {
        if (window_visible(app, "ask")) {
            (void)assistant::emit_ask_close_requested(app);
            return;
        }
        // While a tutorial run owns the desktop the request is the tutorial's; otherwise
        // the main page answers by presenting the Ask window, as for the keyboard shortcut.
        if (assistant::tutorial_consumes_shortcut(app)) return;
        (void)app.emit_to("main", "ask://shortcut-requested", nullptr);
    });
}

}  // namespace

std::optional<std::uint16_t> parse_pet_scale_menu_id(std::string_view id) {
    if (!id.starts_with(kPetScaleItemPrefix)) return std::nullopt;
    std::string_view digits = id.substr(kPetScaleItemPrefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    const auto percent = static_cast<std::uint16_t>(value);
    if (std::find(kPetScalePercents.begin(), kPetScalePercents.end(), percent) == kPetScalePercents.end()) {
        return std::nullopt;
    }
    return percent;
}

std::uint16_t pet_scale_percent(double pet_scale) {
    // effective_pet_scale already turns a non-finite scale into 1.0.
    return static_cast<std::uint16_t>(std::lround(pet_window::effective_pet_scale(pet_scale) * 100.0));
}

std::shared_ptr<TrayHandles> tray_handles(const shell::App& app) { return app.try_state<TrayHandles>(); }

void handle_tray_menu_event(shell::App app, const std::string& item_id) {
    if (item_id == kQuitId) {
        // The quit path holds the first request back so the pages can finish.
        app.request_exit(0);
    } else if (item_id == kOpenAppId) {
        toggle_main_window_from_menu(app);
    } else if (item_id == kOpenAskId) {
        open_or_close_ask_from_menu(app);
    } else if (item_id == kTogglePetId) {
        toggle_pet_from_menu(app);
    } else if (auto percent = parse_pet_scale_menu_id(item_id)) {
        set_pet_scale_from_menu(app, *percent);
    }
}

void refresh_tray(const shell::App& app) {
    if (!app.on_main_thread()) {
        shell::App handle = app;
        handle.run_on_main_thread([handle] { refresh_on_main_thread(handle); });
        return;
    }
    refresh_on_main_thread(app);
}

base::Status sync_tray_ask_item(const shell::App& app) {
    if (app.on_main_thread()) return sync_ask_item_on_main_thread(app);
    shell::App handle = app;
    handle.run_on_main_thread([handle] {
        if (auto synced = sync_ask_item_on_main_thread(handle); !synced) {
            base::log_line("tray", "failed to update the Ask item: " + synced.error());
        }
    });
    return base::ok();
}

base::Status build_tray(shell::App& app) {
    const TrayInputs in = read_tray_inputs(app);

    std::vector<shell::TrayMenuItem> scale_items;
    std::vector<std::pair<std::uint16_t, std::string>> scale_handles;
    for (std::uint16_t percent : kPetScalePercents) {
        scale_items.push_back(scale_check_item(percent, in.scale_percent));
        scale_handles.emplace_back(percent, pet_scale_item_id(percent));
    }
    shell::TrayMenuItem scale_submenu = plain_item(kPetScaleId, scale_text(in));
    scale_submenu.submenu = std::move(scale_items);
    scale_submenu.enabled = in.has_pet;
    shell::TrayMenuItem toggle_item = plain_item(kTogglePetId, toggle_text(in));
    toggle_item.enabled = in.has_pet;

    std::vector<shell::TrayMenuItem> menu;
    menu.push_back(plain_item(kOpenAppId, open_app_text(in)));
    menu.push_back(std::move(toggle_item));
    menu.push_back(std::move(scale_submenu));
    menu.push_back(plain_item(kQuitId, in.texts->quit));
    if (in.ask_available) {
        menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(kAskItemPosition), plain_item(kOpenAskId, ask_text(in)));
    }

    // A poisoned slot costs only the later refreshes of its item, never the tray itself.
    auto handles = ensure_tray_handles(app);
    using Id = std::optional<std::string>;
    store_slot(handles->open_app_item, Id(kOpenAppId), "open app item");
    store_slot(handles->ask_item, Id(kOpenAskId), "Ask item");
    handles->ask_item_present.store(in.ask_available);
    store_slot(handles->menu, std::optional<std::vector<shell::TrayMenuItem>>(menu), "tray menu");
    store_slot(handles->toggle_item, Id(kTogglePetId), "toggle item");
    store_slot(handles->scale_submenu, Id(kPetScaleId), "scale submenu");
    store_slot(handles->scale_items, std::move(scale_handles), "scale items");
    store_slot(handles->quit_item, Id(kQuitId), "quit item");

    shell::TrayDescription description;
    description.id = std::string(kTrayId);
    description.tooltip = context::kProductName;
    description.menu = std::move(menu);
    shell::App handle = app;
    shell::TrayHandlers handlers;
    // Each choice runs as its own task so the menu never waits on the work it starts.
    handlers.on_menu = [handle](const std::string& id) {
        handle.runtime().spawn([handle, id] { handle_tray_menu_event(handle, id); });
    };
    // Only a left click brings the main window up; the right click opens the menu.
    handlers.on_icon = [handle](shell::TrayIconEventKind kind) mutable {
        if (kind != shell::TrayIconEventKind::LeftClick) return;
        (void)main_window::show_main_window(handle);
        refresh_tray(handle);
    };
    auto tray = app.create_tray(description, std::move(handlers));
    if (!tray) return base::fail(tray.error());
    // From now on every settings or window change redraws the tray before it is announced.
    core::add_change_listener(app, refresh_tray);
    return base::ok();
}

}  // namespace app
