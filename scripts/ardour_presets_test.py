#!/usr/bin/env python3
"""Ardour headless (ardour7-lua) finds every built-in preset of each plug-in by its name, and
loading one sets the plug-in's threshold to the preset's. Exit 77 where Ardour is missing.
Usage: ardour_presets_test.py BUILD_DIR"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
# Each plug-in, and whether it has a key (the presets that need one are its alone).
PLUGINS = {"urn:trevo:nv-trevo:stereo": False, "urn:trevo:nv-trevo:mono": False,
           "urn:trevo:nv-trevo:stereo-sidechain": True}

LUA = """
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("{folder}", "presets", 44100)
assert(s, "no session")
for uri, names in pairs({{{plugins}}}) do
  local plugin = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
  assert(not plugin:isnil(), "no plug-in " .. uri)
  local lv2 = plugin:to_insert():plugin(0)
  local nth = nil
  for n = 0, lv2:parameter_count() - 1 do
    if lv2:parameter_label(lv2:nth_parameter(n, true)) == "Threshold" then nth = n end
  end
  assert(nth, "no Threshold parameter")
  for _, name in ipairs(names) do
    local preset = lv2:preset_by_label(name)
    if preset and preset.valid then
      local loaded = lv2:load_preset(preset)
      print(string.format("preset %s %s %s loaded=%s threshold=%.9g", uri, name, preset.uri,
            tostring(loaded), ARDOUR.LuaAPI.get_processor_param(plugin, nth, true)))
    else
      print(string.format("missing %s %s", uri, name))
    end
  end
end
close_session()
"""


def plugin_presets(listing, keyed):
    """The presets of `trevo presets` that a plug-in offers: all on the one with a key, all but
    those that need a key (a "--key KEY" line) on the others."""
    names, need_key = [], set()
    for line in listing.split("\n\n", 1)[0].splitlines():  # the footer after a blank line
        if line and not line.startswith(" "):
            names.append(line.strip())
        elif names and line.strip().startswith("--key KEY"):
            need_key.add(names[-1])
    return [name for name in names if keyed or name not in need_key]


def preset_thresholds(presets_ttl):
    """The threshold each preset URI sets, read from the bundle's presets.ttl."""
    text = open(presets_ttl).read()
    thresholds = {}
    for block in text.split("\n\n"):
        uri = re.search(r"^<([^>]+)>", block, re.M)
        value = re.search(r'lv2:symbol "threshold" ;\s*pset:value ([-0-9.e]+)', block)
        if uri and value:
            thresholds[uri.group(1)] = float(value.group(1))
    return thresholds


def main():
    if shutil.which("ardour7-lua") is None:
        print("SKIPPED: ardour7-lua is not installed (Debian package ardour)")
        return SKIP
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    bundles = os.path.join(build, "lib", "lv2")
    trevo = os.environ.get("TREVO_CLI", os.path.join(build, "cli", "trevo"))
    listing = subprocess.run([trevo, "presets"], check=True, capture_output=True,
                             text=True).stdout
    names = {uri: plugin_presets(listing, keyed) for uri, keyed in PLUGINS.items()}
    thresholds = preset_thresholds(os.path.join(bundles, "trevo.lv2", "presets.ttl"))
    with tempfile.TemporaryDirectory(prefix="trevo-ardour-presets-") as work:
        env = dict(os.environ, LV2_PATH=bundles)
        for variable in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
            env[variable] = os.path.join(work, variable.lower())
        script = os.path.join(work, "presets.lua")
        with open(script, "w") as lua:
            lua.write(LUA.format(folder=os.path.join(work, "session"),
                                 plugins=", ".join(
                                     f'["{uri}"] = {{' + ", ".join(f'"{n}"' for n in names[uri])
                                     + "}" for uri in PLUGINS)))
        log = subprocess.run(["ardour7-lua", script], env=env, capture_output=True, text=True,
                             timeout=300).stdout
    found = {}
    for line in log.splitlines():
        match = re.match(r"preset (\S+) (\S+) (\S+) loaded=(\w+) threshold=(\S+)", line)
        if match:
            found[(match.group(1), match.group(2))] = match.groups()[2:]
    failures = 0
    for uri in PLUGINS:
        for name in names[uri]:
            problem = None
            if (uri, name) not in found:
                problem = "not listed by Ardour"
            else:
                preset_uri, loaded, threshold = found[(uri, name)]
                if loaded != "true":
                    problem = "Ardour did not load it"
                elif preset_uri not in thresholds:
                    problem = f"{preset_uri} is not in presets.ttl"
                elif abs(float(threshold) - thresholds[preset_uri]) > 1e-6:
                    problem = (f"threshold {threshold} after loading, the preset sets "
                               f"{thresholds[preset_uri]}")
            print(f"{'FAIL' if problem else 'ok  '} {uri} {name}: {problem or 'listed and loaded'}")
            failures += problem is not None
    total = sum(len(offered) for offered in names.values())
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures or not all(names.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
