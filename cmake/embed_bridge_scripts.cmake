# Build step: turns the bridge's scripts, as the web build made them (web/src/bridge/),
# into the C++ source that defines shell::bridge_script(), shell::bridge_relay_script()
# and shell::paint_probe_script(). Run with cmake -DSCRIPTS=<folder> -DOUTPUT=<.cpp> -P.
set(text "// Generated from the web build's bridge scripts (web/src/bridge/); do not edit.\n")
string(APPEND text "#include \"shell/bridge_script.hpp\"\n\nnamespace shell {\n")
foreach(pair "bridge_script=page.js" "bridge_relay_script=relay.js" "paint_probe_script=paint-probe.js")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 function)
  list(GET pair 1 file)
  file(READ "${SCRIPTS}/${file}" script)
  string(FIND "${script}" ")JS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's closing sequence")
  endif()
  string(APPEND text "\nstd::string_view ${function}() {\n"
    "    static constexpr std::string_view kScript = R\"JS(${script})JS\";\n"
    "    return kScript;\n}\n")
endforeach()
string(APPEND text "\n}  // namespace shell\n")
file(WRITE "${OUTPUT}" "${text}")
