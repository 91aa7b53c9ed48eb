/*
 * Serves pages from an in-memory map, with one HTML page as the program's own content. That page
 * picks its view from the query words, adapts its background and context menu to it, and, when the
 * native bridge is present, asks for the system state and shows the answer or the error text. It
 * emits its event only after a successful answer.
 */
#include "context/builtin_assets.hpp"

#include <utility>

namespace context {
namespace {

// A stand-in until the real front end is built into the table: enough to show
// which view a window opened and that the native bridge answers.
constexpr std::string_view kIndexPage = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Pembly Nook</title>
<style>
  html, body { margin: 0; background: #f7f5f0; color: #2b2b2b; }
  html.clear, html.clear body { background: transparent; }
  body { font: 15px/1.4 system-ui, sans-serif; padding: 1.5rem; }
  h1 { margin: 0 0 0.5rem; font-size: 1.4rem; }
  #system-state { font-family: ui-monospace, monospace; white-space: pre-wrap; }
</style>
</head>
<body>
<h1 id="view">main</h1>
<p id="system-state"></p>
<p id="status"></p>
<script>
  "use strict";

  // A window names its view by a bare query word ("?pet"); the first word in this list wins.
  function viewFor(search) {
    const words = new URLSearchParams(search);
    const views = ["report", "assistant-tutorial", "ask", "reminder", "pet", "screensaver"];
    for (const name of views) {
      if (words.has(name)) return name;
    }
    return "main";
  }

  // Pages drawn over the desktop let it show through.
  const clearViews = new Set(["pet", "screensaver", "reminder"]);
  // Only views where people type get the native menu, and only over what they type in.
  const typingViews = new Set(["main", "ask", "report"]);

  const view = viewFor(window.location.search);
  document.getElementById("view").textContent = view;
  if (clearViews.has(view)) document.documentElement.classList.add("clear");

  document.addEventListener("contextmenu", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const editable = target !== null &&
      (target.closest("input, textarea") !== null || target.isContentEditable);
    if (!(editable && typingViews.has(view))) event.preventDefault();
  });

  function errorText(error) {
    if (typeof error === "string") return error;
    return (error && error.message) || String(error);
  }

  const native = window.__native;
  if (native) {
    const stateLine = document.getElementById("system-state");
    Promise.resolve()
      .then(() => native.invoke("get_wellness_system_state", {}))
      .then((state) => {
              stateLine.textContent = JSON.stringify(state, null, 2);
              // Tells the other windows (and a traced run) that the answer reached this page.
              return native.emit("page://system-state-shown", { view: viewFor(location.search), state });
            },
            (error) => { stateLine.textContent = errorText(error); });
    native.listen("app://quit-requested", () => {
      document.getElementById("status").textContent = "quitting";
    });
  }
</script>
</body>
</html>
)page";

}  // namespace

// Takes the map by value and moves it in, so the table owns its text and needs nothing from the
// caller afterwards.
BuiltinAssets::BuiltinAssets(std::map<std::string, std::string, std::less<>> files)
    : files_(std::move(files)) {}

// The key must match a stored one exactly, leading slash included: "/index.html" is found, while
// "index.html" and "/index.html?pet" give nothing.
std::optional<std::string> BuiltinAssets::lookup(std::string_view key) const {
    // The map's `std::less<>` comparator lets `find` take the string_view directly, without
    // building a temporary string.
    const auto found = files_.find(key);
    if (found == files_.end()) return std::nullopt;
    // Hands out a copy, so the caller may change or keep the text without touching the table.
    return found->second;
}

const shell::AssetSource& builtin_assets() {
    // Built on the first call, once even if several threads arrive together; the returned
    // reference stays good until the program exits.
    static const BuiltinAssets assets({{"/index.html", std::string(kIndexPage)}});
    return assets;
}

}  // namespace context
