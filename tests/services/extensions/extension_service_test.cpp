// The extension service against real package folders: the scan, reloads,
// the lists, control values, add-ons in a real chain, actions and inputs.
#include "services/extensions/extension_service.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "base/record_codec.h"
#include "extensions/runtime/media_input.h"
#include "packages/manifest_file.h"
#include "services/account/service_tables.h"
#include "support/temp_dir.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::TempDir;

// The parent folders are created first, so a test can name a deep path in one call. Binary mode
// keeps the bytes unchanged, which the PNG data needs, and an existing file is replaced.
void Write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The id also serves as the package name. The types text goes in as given, so a package with
// several kinds passes a comma-separated list such as "modulation,action".
std::string Manifest(std::string_view id, std::string_view types) {
  return "id=" + std::string(id) + "\nname=" + std::string(id) +
         "\nversion=1.0.0\napi=1\nentry=init.lua\ntypes=" + std::string(types) + "\ndescription=test package\n";
}

// An extensions folder the test fills, and a service that scans it.
struct Fixture {
  TempDir dir{"tarvo-ext"};
  EventEmitter emitter;

  // Calling this again with the same folder overwrites both files, which is how a test edits a
  // package between two reloads.
  void Package(std::string_view folder, std::string_view id, std::string_view types, std::string_view init) {
    Write(dir.Path() / folder / "extension.properties", Manifest(id, types));
    Write(dir.Path() / folder / "init.lua", init);
  }
  // The service gets its folder through a callback that captures this, and it is built on the
  // fixture's emitter. The fixture must therefore outlive the service; the tests declare it first,
  // so it is destroyed last.
  std::unique_ptr<ExtensionService> Service() {
    return std::make_unique<ExtensionService>(emitter, [this] { return Result<std::string>(dir.Path().string()); });
  }
};

// The default of 2 lies strictly inside the range 0 to 4, so a stored value such as 3 can be told
// apart from the default.
constexpr std::string_view kGainAddOn = R"(
tarvo.addon{
  name = "Gain", description = "scales",
  controls = { tarvo.controls.slider("gain", {min = 0, max = 4, default = 2}) },
  process = function(audio, ctx) audio:gain(ctx:controls().gain) end,
})";

// In Lua 0/0 gives NaN without raising an error, so the script itself succeeds and the fault shows
// only in the samples it leaves behind.
constexpr std::string_view kNaNAddOn = R"(
tarvo.addon{
  name = "Broken", description = "writes NaN",
  process = function(audio, ctx) audio:set(0, 0/0) end,
})";

// One valid package sits among decoys that each break a different scan rule. The folder scan is
// checked by itself first, then through the service.
TEST(ExtensionService, ScanLoadsOnlyValidPackagesSilently) {
  Fixture f;
  f.Package("good", "test.good", "audio_addon", kGainAddOn);
  // The upper-case extension still counts as a script, and the file is listed under its path
  // relative to the package, with its case kept.
  Write(f.dir.Path() / "good" / "sub" / "Helper.LUA", "return 1");
  Write(f.dir.Path() / "good" / "notes.txt", "not a script");
  // The link leads from good/sub back to good, so a scan that followed directory links would go
  // round without end.
  fs::create_directory_symlink("..", f.dir.Path() / "good" / "sub" / "loop");
  // The manifest does not parse, so the script beside it must not run; if it did, its error would
  // be a load failure.
  Write(f.dir.Path() / "broken" / "extension.properties", "this is not a manifest");
  Write(f.dir.Path() / "broken" / "init.lua", "error('never run')");
  // Manifest and script are both well formed here, so the leading dot of the folder name is what
  // must keep this package out.
  f.Package(".tarvo-x", "test.work", "audio_addon", kNaNAddOn);
  Write(f.dir.Path() / "plain-file", "id=x");
  fs::create_directories(f.dir.Path() / "no-manifest");
  // Following this link would find the package test.good a second time and make the size check
  // below fail.
  fs::create_directory_symlink(f.dir.Path() / "good", f.dir.Path() / "linked");

  auto packages = FolderPackageSource(f.dir.Path().string());
  ASSERT_TRUE(packages) << packages.error().message;
  ASSERT_EQ(packages->size(), 1u);
  EXPECT_EQ((*packages)[0].folder, "good");
  std::vector<std::string> paths;
  // The paths are collected in the map's own order, and ElementsAre checks that order as well as
  // the contents.
  for (const auto& [path, text] : *(*packages)[0].files) paths.push_back(path);
  EXPECT_THAT(paths, ElementsAre("init.lua", "sub/Helper.LUA"));

  auto ext = f.Service();
  // A null pointer means there is nothing to report. The folders passed over by the scan leave no
  // diagnostic, unlike a package whose Lua fails to load.
  EXPECT_FALSE(ext->Diagnostics());
  auto addons = ext->LuaAddOns();
  ASSERT_TRUE(addons);
  ASSERT_EQ(addons->size(), 1u);
  EXPECT_EQ((*addons)[0].name, "Gain");
}

// When the folder cannot be found, the lists are null pointers, but the package map can still be
// dereferenced and is empty. Callers have to test the lists before use.
TEST(ExtensionService, NothingLoadedGivesNullListsAndAnEmptyPackageMap) {
  EventEmitter emitter;
  ExtensionService ext(emitter, [] { return Result<std::string>(Fail(codes::kNotFound, "no folder")); });
  EXPECT_FALSE(ext.LuaThemes());
  EXPECT_FALSE(ext.LuaActions());
  EXPECT_FALSE(ext.LuaAddOns());
  EXPECT_FALSE(ext.LuaModulations());
  EXPECT_TRUE(ext.EnabledAddonFactories().empty());
  EXPECT_TRUE(ext.AllPackages()->empty());
  EXPECT_FALSE(ext.Reload());
  // Without a catalog the error differs from the one for an unknown action, so a caller can tell
  // that nothing was loaded at all.
  EXPECT_EQ(ext.RunAction("x", nullptr).error().code, kExtNoCatalog);
}

TEST(ExtensionService, ListsSortByteWiseAndLeaveOutEmptyFields) {
  Fixture f;
  f.Package("themes", "test.themes", "theme", R"(
tarvo.theme{name = "alpha", description = "a", colors = {background = "#000000"}}
tarvo.theme{name = "Zulu", description = "z", colors = {background = "#ffffff"}, font = {family = "Mono", size = 14}}
)");
  f.Package("beacon", "test.beacon", "modulation", R"lua(
tarvo.modulation{name = "Beacon", description = "b", bandwidth = 500, output = {type = "audio", modulation = "USB"},
  process = function(ctx) end}
tarvo.modulation{name = "NFM (Lua)", description = "n", bandwidth = 500, output = {type = "audio", modulation = "USB"},
  process = function(ctx) end}
)lua");
  // This manifest is valid and the Lua is not, so the package passes the scan and fails at load.
  // It costs one diagnostic and leaves the themes and modulations of the other packages in place.
  Write(f.dir.Path() / "broken-lua" / "extension.properties", Manifest("test.broken", "action"));
  Write(f.dir.Path() / "broken-lua" / "init.lua", "this is not lua");
  auto ext = f.Service();

  auto themes = ext->LuaThemes();
  ASSERT_TRUE(themes);
  ASSERT_EQ(themes->size(), 2u);
  // Byte order puts upper case before lower case: Z is 0x5A and a is 0x61, so "Zulu" comes before
  // "alpha". A sort that ignored case would swap them.
  EXPECT_EQ((*themes)[0].name, "Zulu");
  EXPECT_EQ((*themes)[1].name, "alpha");
  const Json alpha = (*themes)[1].ToJson();
  // A theme declared without a font leaves the keys out of its JSON, rather than sending an empty
  // family or a size of 0.
  EXPECT_FALSE(alpha.contains("fontFamily"));
  EXPECT_FALSE(alpha.contains("fontSize"));
  EXPECT_EQ((*themes)[0].ToJson()["fontSize"], 14);

  auto mods = ext->LuaModulations();
  ASSERT_TRUE(mods);
  ASSERT_EQ(mods->size(), 2u);
  // The listed name is the declared one with "lua:" in front, while the display name gets " (Lua)"
  // at the end.
  EXPECT_EQ((*mods)[0].name, "lua:Beacon");
  EXPECT_EQ((*mods)[0].displayName, "Beacon (Lua)");
  // a name that already carries the mark keeps it once
  EXPECT_EQ((*mods)[1].name, "lua:NFM (Lua)");
  EXPECT_EQ((*mods)[1].displayName, "NFM (Lua)");
  EXPECT_EQ(ext->LuaModulationRows()[0].name, "lua:Beacon");

  auto diags = ext->Diagnostics();
  ASSERT_TRUE(diags);
  ASSERT_EQ(diags->size(), 1u);
  EXPECT_EQ((*diags)[0].origin, "broken-lua");
}

TEST(ExtensionService, ValuesAndSwitchesSurviveAReloadAndNamesShareAStore) {
  Fixture f;
  f.Package("gain", "test.gain", "audio_addon", kGainAddOn);
  f.Package("shared", "test.shared", "modulation,action", R"(
tarvo.modulation{name = "Twin", description = "m", bandwidth = 500, output = {type = "audio", modulation = "USB"},
  controls = {tarvo.controls.slider("level", {min = 0, max = 1, default = 0.5})},
  process = function(ctx) end}
tarvo.action{name = "TWIN", description = "a",
  controls = {tarvo.controls.slider("level", {min = 0, max = 1, default = 0.5})},
  run = function(app) app:status(tostring(app:control("level"))) end}
)");
  auto ext = f.Service();
  // The definition is found whatever the case of its name. The value 3 differs from the default 2,
  // so reading 3 after the reload proves that it was kept and not declared again.
  ASSERT_TRUE(ext->SetControl("GAIN", "gain", Json(3.0)));
  ext->SetAddonEnabled("gain", false);
  // "Twin" the modulation and "TWIN" the action differ only in case, so both use one set of
  // values. 0.25 differs from the default 0.5 in each declaration.
  ASSERT_TRUE(ext->SetControl("twin", "level", Json(0.25)));
  ASSERT_TRUE(ext->Reload());

  auto addon = ext->FindAddOn("Gain");
  ASSERT_TRUE(addon);
  EXPECT_EQ(std::get<double>(addon->controls->Get("gain")), 3.0);
  EXPECT_FALSE(ext->IsAddonEnabled("Gain"));
  EXPECT_TRUE(ext->EnabledAddonFactories().empty());
  EXPECT_FALSE((*ext->LuaAddOns())[0].enabled);
  // A name that has no switch stored counts as enabled, so a newly installed add-on starts
  // switched on.
  EXPECT_TRUE(ext->IsAddonEnabled("never-seen"));
  // The action reads the value set for the modulation of the same name.
  auto result = ext->RunAction("twin", nullptr);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, "0.25");
  // The lists show the declared defaults, not the current values.
  EXPECT_EQ((*ext->LuaAddOns())[0].controls[0].defaultValue.number, 2.0);
}

// What the interface sends is stored as it was sent, whatever the
// declaration says; only what no script could read is refused, and a
// refusal leaves the stored values as they were.
TEST(ExtensionService, SetControlStoresWhatItIsSent) {
  Fixture f;
  // The action reports each control as id=type:value. The keys are sorted because pairs gives no
  // fixed order, and without the sort the full-string comparisons could fail at random.
  f.Package("ctl", "test.ctl", "action", R"(
tarvo.action{name = "Knobs", description = "k",
  controls = {
    tarvo.controls.slider("level", {min = 0, max = 10, default = 1}),
    tarvo.controls.toggle("on", {default = false}),
    tarvo.controls.text("call", {default = "N0CALL"}),
    tarvo.controls.choice("mode", {options = {"USB", "LSB"}, default = "USB"}),
  },
  run = function(app)
    local c, keys, out = app:controls(), {}, {}
    for k in pairs(c) do keys[#keys + 1] = k end
    table.sort(keys)
    for _, k in ipairs(keys) do out[#out + 1] = k .. "=" .. type(c[k]) .. ":" .. tostring(c[k]) end
    app:status(table.concat(out, " "))
  end}
)");
  auto ext = f.Service();
  // Values are read by running the action, so the checks see what a script sees. A failed run
  // returns its message as text, which then shows up in the failed comparison.
  auto controls = [&] {
    auto r = ext->RunAction("Knobs", nullptr);
    return r ? r->status : "failed: " + r.error().message;
  };
  EXPECT_EQ(controls(), "call=string:N0CALL level=number:1 mode=string:USB on=boolean:false");
  const struct {
    const char* what;
    const char* id;
    Json value;
    const char* read;  // what the script reads under the id afterwards
  } stored[] = {
      {"slider in range", "level", Json(7.5), "level=number:7.5"},
      {"slider above its max", "level", Json(11), "level=number:11"},
      {"slider below its min", "level", Json(-3), "level=number:-3"},
      {"slider given text", "level", Json("5"), "level=string:5"},
      {"toggle given a number", "on", Json(1), "on=number:1"},
      {"toggle given text", "on", Json("yes"), "on=string:yes"},
      {"text given a flag", "call", Json(true), "call=boolean:true"},
      {"choice not among the options", "mode", Json("FM"), "mode=string:FM"},
      {"choice in another case", "mode", Json("lsb"), "mode=string:lsb"},
      {"undeclared id", "extra", Json(3), "extra=number:3"},
  };
  // The rows share one service and their values pile up, so each row looks just for its own
  // control. Changing the order changes which value a control ends with.
  for (const auto& c : stored) {
    SCOPED_TRACE(c.what);
    auto st = ext->SetControl("KNOBS", c.id, c.value);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_THAT(controls(), HasSubstr(c.read));
  }
  // null stores no value: the control reads as nil.
  ASSERT_TRUE(ext->SetControl("knobs", "extra", Json(nullptr)));
  // At this point the text is "call=boolean:true level=string:5 mode=string:lsb on=string:yes",
  // the last value stored for each control. The refusals below are measured against it.
  const std::string before = controls();
  EXPECT_THAT(before, Not(HasSubstr("extra=")));

  const struct {
    const char* what;
    const char* name;
    const char* id;
    Json value;
    std::string_view code;
  } refused[] = {
      {"a list", "knobs", "level", Json::array({1, 2}), kExtControlValue},
      {"a list of numbers on an undeclared id", "knobs", "extra", Json::array({0.5, 0.25}), kExtControlValue},
      {"an object", "knobs", "mode", Json::object({{"v", "USB"}}), kExtControlValue},
      {"an unknown definition", "nothing", "level", Json(1), kExtUnknownDefinition},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto st = ext->SetControl(c.name, c.id, c.value);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, c.code) << st.error().message;
    // A refused value is reported with the control id, an unknown definition with the name that
    // was asked for.
    EXPECT_THAT(st.error().message, HasSubstr(c.code == kExtControlValue ? c.id : c.name));
  }
  // An empty list is refused like a filled one, and the message mentions controls().
  EXPECT_THAT(ext->SetControl("knobs", "level", Json::array()).error().message, HasSubstr("controls()"));
  EXPECT_EQ(controls(), before);
}

// Two add-ons share one chain, a working one ahead of a broken one. The broken one must be removed
// without harming the sound that the first one made.
TEST(ExtensionService, AddOnsRunInTheEnginesChain) {
  Fixture f;
  f.Package("ctcss", "example.ctcss", "audio_addon", R"(
tarvo.addon{name = "Tone", description = "t",
  process = function(audio, ctx) audio:mixTone(100, 0.12) end}
)");
  f.Package("nan", "test.nan", "audio_addon", kNaNAddOn);
  auto ext = f.Service();
  AudioAddOnFactories factories = ext->EnabledAddonFactories();
  ASSERT_EQ(factories.size(), 2u);
  std::vector<std::string> names;
  for (auto& factory : factories) names.push_back(factory->Name());
  EXPECT_THAT(names, ElementsAre("lua:Tone", "lua:Broken"));  // catalog (folder) order

  AddOnChain chain;
  for (auto& factory : factories) {
    // A factory makes a processor for one sample rate. The processor is then moved into the chain,
    // so it must not be used through this result afterwards.
    auto processor = factory->NewProcessor(48000);
    ASSERT_TRUE(processor) << processor.error().message;
    chain.Append(factory->Name(), std::move(*processor));
  }
  // The block starts silent, so any level measured later was put there by the add-ons.
  std::vector<float> block(1024, 0.0f);
  EXPECT_EQ(chain.Process(block, block.size()), 1u);  // the NaN writer is dropped
  auto dropped = chain.TakeDropped();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].name, "lua:Broken");
  float peak = 0;
  for (float s : block) {
    // This check has to come before the peak: std::max(peak, NaN) returns peak, because a
    // comparison with NaN is false, and a NaN would slip through unnoticed.
    ASSERT_TRUE(std::isfinite(s));
    peak = std::max(peak, std::fabs(s));
  }
  EXPECT_NEAR(peak, 0.12f, 0.01f);  // the tone, as the broken add-on found it
  chain.Close();
}

TEST(ExtensionService, AProcessorMadeAfterAReloadRunsTheNewDefinition) {
  Fixture f;
  f.Package("gain", "test.gain", "audio_addon", kGainAddOn);
  auto ext = f.Service();
  // The factories are taken before the reloads and kept, to show that they do not hold on to the
  // definition they were listed with.
  auto factories = ext->EnabledAddonFactories();
  ASSERT_EQ(factories.size(), 1u);
  f.Package("gain", "test.gain", "audio_addon", R"(
tarvo.addon{name = "Gain", description = "now silences",
  process = function(audio, ctx) audio:gain(0) end}
)");
  ASSERT_TRUE(ext->Reload());
  // The definition is looked up when the processor is made, so the old factory gives the new
  // script. Samples of 0.5 would become 1.0 under the earlier gain of 2; the new one makes them 0.
  auto processor = factories[0]->NewProcessor(48000);
  ASSERT_TRUE(processor);
  std::vector<float> block(8, 0.5f);
  (*processor)->Process(block, block.size());
  EXPECT_EQ(block[0], 0.0f);
  (*processor)->Close();

  // With its last package gone the reload still succeeds. The kept factory then fails with an
  // error when asked for a processor.
  fs::remove_all(f.dir.Path() / "gain");
  ASSERT_TRUE(ext->Reload());
  auto gone = factories[0]->NewProcessor(48000);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, kExtUnknownAddOn);
}

// One script holds the cases, and the test picks a branch through the value of ui.theme. That
// spares a package for each case, and a run without that value takes no branch.
constexpr std::string_view kSettingsAction = R"(
tarvo.action{name = "Settings", description = "s",
  run = function(app)
    local what = app:get("ui.theme")  -- the case, in a key the settings map knows
    if what == "alias" then app:set("rf.freq", 7)
    elseif what == "unknown" then app:set("rf.nonsense", 1)
    elseif what == "caught" then local ok = pcall(app.set, app, "nope", 1) app:status(ok and "no" or "caught")
    elseif what == "start-then-fail" then app:start() error("after start")
    elseif what == "status" then app:status("only a status")
    elseif what == "read-alias" then app:status(tostring(app:get("rf.freq")))
    end
  end}
)";

TEST(ExtensionService, ActionsWorkOnACopyOfTheSettings) {
  Fixture f;
  f.Package("settings", "test.settings", "action", kSettingsAction);
  // This manifest is written by hand because Manifest() would set the name to the id. The script
  // is copied from the examples folder, so a change to that example can fail this test.
  Write(f.dir.Path() / "quick" / "extension.properties",
        "id=example.quick-tune\nname=Quick\nversion=1.0.0\napi=1\nentry=init.lua\ntypes=action\ndescription=q\n");
  fs::copy_file(fs::path(TARVO_EXAMPLES_DIR) / "example-quick-tune" / "init.lua", f.dir.Path() / "quick" / "init.lua");
  auto ext = f.Service();
  // The streamed part is evaluated only when the assertion fails, that is, when diagnostics exist,
  // so the null pointer of the good case is not dereferenced.
  ASSERT_FALSE(ext->Diagnostics()) << (*ext->Diagnostics())[0].message;
  // The canonical key is looked up rather than written out, so the test does not depend on its
  // spelling.
  const std::string freq = *ResolveSettingKey("rf.freq");

  {
    SCOPED_TRACE("an alias is stored under its canonical key, 7 as 7.0");
    // The callsign is a setting the script does not touch. It must come back too, since the result
    // carries the whole copy and not just the changes.
    auto r = ext->RunAction("Settings", Json{{"ui.theme", "alias"}, {"station.callsign", "N0CALL"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->settings.contains("rf.freq"));
    EXPECT_EQ(std::get<double>(r->settings.at(freq)), 7.0);
    const Json j = r->ToJson();
    EXPECT_EQ(j["settings"]["station.callsign"], "N0CALL");
    // Comparing the printed text tells the two number kinds apart: an integer would print as "7".
    EXPECT_EQ(j["settings"][freq].dump(), "7.0");
  }
  {
    SCOPED_TRACE("get reads through the alias");
    auto r = ext->RunAction("settings", Json{{"ui.theme", "read-alias"}, {freq, 1000.0}});
    ASSERT_TRUE(r);
    // The stored 1000.0 comes out of the script's tostring without a fraction.
    EXPECT_EQ(r->status, "1000");
  }
  {
    SCOPED_TRACE("only a status: the JSON has nothing else");
    auto r = ext->RunAction("SETTINGS", Json{{"ui.theme", "status"}});
    ASSERT_TRUE(r);
    const Json j = r->ToJson();
    EXPECT_EQ(j["status"], "only a status");
    EXPECT_FALSE(j.contains("notify"));
    EXPECT_FALSE(j.contains("startTx"));
    EXPECT_FALSE(j.contains("stopAll"));
    EXPECT_EQ(j["settings"], Json({{"ui.theme", "status"}}));
  }
  {
    SCOPED_TRACE("an unknown key uncaught fails the run, naming the key");
    auto r = ext->RunAction("Settings", Json{{"ui.theme", "unknown"}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("rf.nonsense"));
  }
  {
    SCOPED_TRACE("an unknown key caught by the script");
    auto r = ext->RunAction("Settings", Json{{"ui.theme", "caught"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "caught");
  }
  {
    SCOPED_TRACE("start, then a failure: only the error");
    auto r = ext->RunAction("Settings", Json{{"ui.theme", "start-then-fail"}});
    // The start request made before the error is lost with the rest of the run, so a script that
    // fails halfway cannot begin a transmission.
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("after start"));
  }
  {
    SCOPED_TRACE("the example action by its lower-case name, on null settings");
    // The action is found by the name declared in the script, not by the manifest name "Quick".
    // Null settings act as an empty map, to which the script adds its own values.
    auto r = ext->RunAction("quick tune", nullptr);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, "Quick Tune applied");
    EXPECT_EQ(std::get<double>(r->settings.at("rf.powerWatts")), 100.0);
  }
  auto unknown = ext->RunAction("No Such Action", nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, kExtUnknownAction);
  EXPECT_THAT(unknown.error().message, HasSubstr("No Such Action"));
}

// The context is used directly here, without a script, to check how single values are converted
// and which keys it accepts.
TEST(ExtensionService, ActionContextStoresPlainValuesOnly) {
  ActionContext context({});
  const std::string freq = *ResolveSettingKey("rf.freq");
  ASSERT_TRUE(context.Set("rf.freq", ScriptValue{std::int64_t{7}}));
  EXPECT_EQ(std::get<double>(context.Get(freq)), 7.0);
  // Setting an object on a known key succeeds but stores an empty value, and the earlier 7.0 is
  // replaced by it.
  ASSERT_TRUE(context.Set(freq, ScriptValue{Json::object({{"a", 1}})}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(context.Values().at(freq)));
  EXPECT_EQ(context.Result().ToJson()["settings"][freq], nullptr);
  EXPECT_FALSE(context.Set("no.such.key", ScriptValue{1.0}));
  // Reading an unknown key gives an empty value, whereas writing one is an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(context.Get("no.such.key")));
}

// The signature is the one stb_image_write expects of a write callback. The context is the string
// that collects the output, and it must live until the write call returns.
void AppendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The picture is 2 by 2 pixels with 4 bytes each, hence 16 bytes in all and a row stride of 8. The
// string may hold zero bytes, so it must be used by its length and not as a C string.
std::string Png() {
  const std::uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  std::string out;
  stbi_write_png_to_func(AppendTo, &out, 2, 2, 4, rgba, 8);
  return out;
}

TEST(ExtensionService, InputsResolveFromThePathsChosen) {
  Fixture f;
  f.Package("media", "test.media", "modulation", R"(
tarvo.modulation{name = "media", description = "m", bandwidth = 500, output = {type = "audio", modulation = "USB"},
  inputs = {
    tarvo.inputs.audio("voice", {label = "Voice", required = true}),
    tarvo.inputs.image("picture", {label = "Picture", required = true, accept = {"png"}}),
    tarvo.inputs.file("data", {label = "Data"}),
    tarvo.inputs.video("clip", {label = "Clip"}),
  },
  process = function(ctx) end}
)");
  // The name says text and the content is a PNG. Since the input accepts just png, success shows
  // that the type is judged by the bytes and not by the extension.
  const std::string png_as_txt = f.dir.File("picture.txt");
  Write(png_as_txt, Png());
  const std::string big = f.dir.File("big.bin");
  // The comma expression creates the empty file before truncate stretches it to 64 MiB plus one
  // byte, 67108865 bytes, without the test having to write that much data.
  ASSERT_EQ(::truncate((Write(big, ""), big.c_str()), (std::int64_t{64} << 20) + 1), 0);
  const std::string small = f.dir.File("small.bin");
  Write(small, "abc");
  auto ext = f.Service();
  const ModulationDef def = *ext->FindModulation("MEDIA")->declaration;

  {
    SCOPED_TRACE("a required image without a path");
    // The required audio input "voice" is declared first and has no path either, yet the error
    // names "Picture". Audio inputs are passed over here, even when required.
    auto r = ext->ResolveInputs(def);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kExtMissingInput);
    EXPECT_THAT(r.error().message, HasSubstr("Picture"));
  }
  ext->SetMediaInput("MEDIA", "picture", png_as_txt);
  ext->SetMediaInput("media", "Data", small);  // another id: not seen
  {
    SCOPED_TRACE("a PNG named .txt, the audio input skipped");
    auto r = ext->ResolveInputs(def);
    ASSERT_TRUE(r) << r.error().message;
    // The picture is the single entry: skipped audio and optional inputs without a path get no
    // key, so callers must check before they look one up.
    ASSERT_EQ(r->size(), 1u);
    auto image = std::get<SharedImage>(r->at("picture"));
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->name, "picture.txt");
  }
  ext->SetMediaInput("media", "data", big);
  {
    SCOPED_TRACE("the second of three inputs fails: no map");
    // The picture still resolves, but an error on a later input discards it, so callers get either
    // the full map or an error.
    auto r = ext->ResolveInputs(def);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kFileTooLarge);  // the loader's error is the cause
    EXPECT_THAT(r.error().message, HasSubstr("Data"));
  }
  // The small file goes back in first, so that the video is the one input left that can fail.
  ext->SetMediaInput("media", "data", small);
  ext->SetMediaInput("media", "clip", small);
  {
    SCOPED_TRACE("a video with a path fails, even when optional");
    auto r = ext->ResolveInputs(def);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kExtVideoInput);
    EXPECT_THAT(r.error().message, HasSubstr("Clip"));
  }
  ext->SetMediaInput("media", "clip", "");
  {
    SCOPED_TRACE("the empty path removes the choice");
    auto r = ext->ResolveInputs(def);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(std::get<SharedFile>(r->at("data"))->data, "abc");
    EXPECT_FALSE(r->contains("clip"));
  }
}

// Of two reloads that overlap, the one that read the folder later stays.
TEST(ExtensionService, TheLaterFolderReadStaysInstalled) {
  Fixture f;
  auto ext = f.Service();
  std::atomic<int> calls{0};
  std::atomic<bool> second_done{false};
  // Builds a theme package in memory, with no files on disk. The theme's name is what later tells
  // which of the two reads was installed.
  auto theme = [](std::string_view id, std::string_view name) {
    InstalledPackage p{.folder = std::string(id), .manifest = *ParseManifest(Manifest(id, "theme")), .files = {}};
    p.files = std::make_shared<const PackageFiles>(PackageFiles{
        {"init.lua", "tarvo.theme{name = \"" + std::string(name) + "\", description = \"t\", colors = {}}"}});
    return p;
  };
  // The first read waits until the second reload has finished, then returns the old package. This
  // forces the order of events instead of hoping for a race.
  ext->SetPackageSourceForTesting([&]() -> Result<std::vector<InstalledPackage>> {
    if (++calls == 1) {
      while (!second_done) std::this_thread::yield();
      return std::vector<InstalledPackage>{theme("test.old", "Old")};
    }
    return std::vector<InstalledPackage>{theme("test.new", "New")};
  });
  // The overtaken reload must still report success, although its result is not the one that stays.
  std::thread first([&] { EXPECT_TRUE(ext->Reload()); });
  while (calls < 1) std::this_thread::yield();
  // The wait above makes sure that the first thread has already entered the source, so this reload
  // is call number two. It can finish only if a reload does not block others while it reads the
  // folder; otherwise the test would hang.
  EXPECT_TRUE(ext->Reload());
  // The old result is released after the new one is installed, so it arrives last and must be
  // discarded.
  second_done = true;
  first.join();
  auto themes = ext->LuaThemes();
  ASSERT_TRUE(themes);
  ASSERT_EQ(themes->size(), 1u);
  EXPECT_EQ((*themes)[0].name, "New");
}

}  // namespace
}  // namespace tarvo
