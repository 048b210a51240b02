// deps: qv_json qv_project
// Reading speed of the record engine: a generated 16 MiB project manifest from text, a
// 101-key effect parameter record (read 10^5 times) from a JSON value and from text, and a
// table of short texts (command arguments, replies, half of them failing) read one after
// another as JSON values and as buffered content, where a reader's fixed costs (its own
// memory, its buffers, a failure's text) weigh more than the bytes. Two small documents as
// they come one after another: the JSON chunk of a skinned, animated GLB model (1.3 KB) read
// as a JSON value, and a whole project manifest (every member, 4 KB) read as the project.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/record.h"
#include "project/project_document.h"

namespace {

namespace qj = quorvane::json;

// The enumerator order matters to the describe() below, whose name list carries no values and so
// can be matched to the enumerators only by position.
enum class Mode { linear, smooth, step };
// The unnamed tag argument carries no data and only picks the overload for one type;
// argument-dependent lookup can find it because Mode belongs to this namespace. A new or moved
// enumerator needs the same change in this list, or a text such as "smooth" would be read as a
// different mode.
const auto& describe(qj::tag<Mode>) {
  // A function-local static is built on the first call and then shared, so the descriptor is not
  // rebuilt for each record read. The other describe() functions here work the same way.
  static const auto desc = qj::enumeration<Mode>({"linear", "smooth", "step"});
  return desc;
}

// The fields repeat a block of ten: five floats, an unsigned integer, a bool, a string, a signed
// integer and a Mode. Ten blocks give param0Value to param99Value and a last float makes 101. A
// field added or renamed here also has to change in describe() and in effect101_text, because the
// three are tied together only by their spelling.
struct Effect101 {
  float param0Value = 0.5f;
  float param1Value = 0.5f;
  float param2Value = 0.5f;
  float param3Value = 0.5f;
  float param4Value = 0.5f;
  // The sample text holds 7.5 for this key, which is no whole number, so the plain integer type is
  // paired with a lenient reader in describe(). The same goes for each key whose number ends in 5
  // up to param95Value.
  uint32_t param5Value = 1;
  bool param6Value = false;
  // This default comes from a function call, so default-constructing one Effect101 makes ten such
  // calls and fills ten strings before any key is read. That cost belongs to any read that starts
  // from a default record.
  std::string param7Value = quorvane::json::default_unit_percent();
  int32_t param8Value = 0;
  Mode param9Value = Mode::linear;
  float param10Value = 0.5f;
  float param11Value = 0.5f;
  float param12Value = 0.5f;
  float param13Value = 0.5f;
  float param14Value = 0.5f;
  uint32_t param15Value = 1;
  bool param16Value = false;
  std::string param17Value = quorvane::json::default_unit_percent();
  int32_t param18Value = 0;
  Mode param19Value = Mode::linear;
  float param20Value = 0.5f;
  float param21Value = 0.5f;
  float param22Value = 0.5f;
  float param23Value = 0.5f;
  float param24Value = 0.5f;
  uint32_t param25Value = 1;
  bool param26Value = false;
  std::string param27Value = quorvane::json::default_unit_percent();
  int32_t param28Value = 0;
  Mode param29Value = Mode::linear;
  float param30Value = 0.5f;
  float param31Value = 0.5f;
  float param32Value = 0.5f;
  float param33Value = 0.5f;
  float param34Value = 0.5f;
  uint32_t param35Value = 1;
  bool param36Value = false;
  std::string param37Value = quorvane::json::default_unit_percent();
  int32_t param38Value = 0;
  Mode param39Value = Mode::linear;
  float param40Value = 0.5f;
  float param41Value = 0.5f;
  float param42Value = 0.5f;
  float param43Value = 0.5f;
  float param44Value = 0.5f;
  uint32_t param45Value = 1;
  bool param46Value = false;
  std::string param47Value = quorvane::json::default_unit_percent();
  int32_t param48Value = 0;
  Mode param49Value = Mode::linear;
  float param50Value = 0.5f;
  float param51Value = 0.5f;
  float param52Value = 0.5f;
  float param53Value = 0.5f;
  float param54Value = 0.5f;
  uint32_t param55Value = 1;
  bool param56Value = false;
  std::string param57Value = quorvane::json::default_unit_percent();
  int32_t param58Value = 0;
  Mode param59Value = Mode::linear;
  float param60Value = 0.5f;
  float param61Value = 0.5f;
  float param62Value = 0.5f;
  float param63Value = 0.5f;
  float param64Value = 0.5f;
  uint32_t param65Value = 1;
  bool param66Value = false;
  std::string param67Value = quorvane::json::default_unit_percent();
  int32_t param68Value = 0;
  Mode param69Value = Mode::linear;
  float param70Value = 0.5f;
  float param71Value = 0.5f;
  float param72Value = 0.5f;
  float param73Value = 0.5f;
  float param74Value = 0.5f;
  uint32_t param75Value = 1;
  bool param76Value = false;
  std::string param77Value = quorvane::json::default_unit_percent();
  int32_t param78Value = 0;
  Mode param79Value = Mode::linear;
  float param80Value = 0.5f;
  float param81Value = 0.5f;
  float param82Value = 0.5f;
  float param83Value = 0.5f;
  float param84Value = 0.5f;
  uint32_t param85Value = 1;
  bool param86Value = false;
  std::string param87Value = quorvane::json::default_unit_percent();
  int32_t param88Value = 0;
  Mode param89Value = Mode::linear;
  float param90Value = 0.5f;
  float param91Value = 0.5f;
  float param92Value = 0.5f;
  float param93Value = 0.5f;
  float param94Value = 0.5f;
  uint32_t param95Value = 1;
  bool param96Value = false;
  std::string param97Value = quorvane::json::default_unit_percent();
  int32_t param98Value = 0;
  Mode param99Value = Mode::linear;
  float param100Value = 0.5f;
};
// Ties each JSON key to its member. The key strings are written out by hand, so the compiler
// checks the member pointers but not the spelling of the keys.
const auto& describe(qj::tag<Effect101>) {
  // A modifier in the chain applies to the field named just before it: with(read_lenient_u32)
  // after param5Value changes how that key is read and leaves param6Value alone. Moving a field
  // line between the two would attach the reader to the wrong member.
  static const auto desc = qj::record<Effect101>("Effect101")
                               .field("param0Value", &Effect101::param0Value)
                               .field("param1Value", &Effect101::param1Value)
                               .field("param2Value", &Effect101::param2Value)
                               .field("param3Value", &Effect101::param3Value)
                               .field("param4Value", &Effect101::param4Value)
                               .field("param5Value", &Effect101::param5Value)
                               .with(qj::read_lenient_u32)
                               .field("param6Value", &Effect101::param6Value)
                               .field("param7Value", &Effect101::param7Value)
                               .field("param8Value", &Effect101::param8Value)
                               .field("param9Value", &Effect101::param9Value)
                               .field("param10Value", &Effect101::param10Value)
                               .field("param11Value", &Effect101::param11Value)
                               .field("param12Value", &Effect101::param12Value)
                               .field("param13Value", &Effect101::param13Value)
                               .field("param14Value", &Effect101::param14Value)
                               .field("param15Value", &Effect101::param15Value)
                               .with(qj::read_lenient_u32)
                               .field("param16Value", &Effect101::param16Value)
                               .field("param17Value", &Effect101::param17Value)
                               .field("param18Value", &Effect101::param18Value)
                               .field("param19Value", &Effect101::param19Value)
                               .field("param20Value", &Effect101::param20Value)
                               .field("param21Value", &Effect101::param21Value)
                               .field("param22Value", &Effect101::param22Value)
                               .field("param23Value", &Effect101::param23Value)
                               .field("param24Value", &Effect101::param24Value)
                               .field("param25Value", &Effect101::param25Value)
                               .with(qj::read_lenient_u32)
                               .field("param26Value", &Effect101::param26Value)
                               .field("param27Value", &Effect101::param27Value)
                               .field("param28Value", &Effect101::param28Value)
                               .field("param29Value", &Effect101::param29Value)
                               .field("param30Value", &Effect101::param30Value)
                               .field("param31Value", &Effect101::param31Value)
                               .field("param32Value", &Effect101::param32Value)
                               .field("param33Value", &Effect101::param33Value)
                               .field("param34Value", &Effect101::param34Value)
                               .field("param35Value", &Effect101::param35Value)
                               .with(qj::read_lenient_u32)
                               .field("param36Value", &Effect101::param36Value)
                               .field("param37Value", &Effect101::param37Value)
                               .field("param38Value", &Effect101::param38Value)
                               .field("param39Value", &Effect101::param39Value)
                               .field("param40Value", &Effect101::param40Value)
                               .field("param41Value", &Effect101::param41Value)
                               .field("param42Value", &Effect101::param42Value)
                               .field("param43Value", &Effect101::param43Value)
                               .field("param44Value", &Effect101::param44Value)
                               .field("param45Value", &Effect101::param45Value)
                               .with(qj::read_lenient_u32)
                               .field("param46Value", &Effect101::param46Value)
                               .field("param47Value", &Effect101::param47Value)
                               .field("param48Value", &Effect101::param48Value)
                               .field("param49Value", &Effect101::param49Value)
                               .field("param50Value", &Effect101::param50Value)
                               .field("param51Value", &Effect101::param51Value)
                               .field("param52Value", &Effect101::param52Value)
                               .field("param53Value", &Effect101::param53Value)
                               .field("param54Value", &Effect101::param54Value)
                               .field("param55Value", &Effect101::param55Value)
                               .with(qj::read_lenient_u32)
                               .field("param56Value", &Effect101::param56Value)
                               .field("param57Value", &Effect101::param57Value)
                               .field("param58Value", &Effect101::param58Value)
                               .field("param59Value", &Effect101::param59Value)
                               .field("param60Value", &Effect101::param60Value)
                               .field("param61Value", &Effect101::param61Value)
                               .field("param62Value", &Effect101::param62Value)
                               .field("param63Value", &Effect101::param63Value)
                               .field("param64Value", &Effect101::param64Value)
                               .field("param65Value", &Effect101::param65Value)
                               .with(qj::read_lenient_u32)
                               .field("param66Value", &Effect101::param66Value)
                               .field("param67Value", &Effect101::param67Value)
                               .field("param68Value", &Effect101::param68Value)
                               .field("param69Value", &Effect101::param69Value)
                               .field("param70Value", &Effect101::param70Value)
                               .field("param71Value", &Effect101::param71Value)
                               .field("param72Value", &Effect101::param72Value)
                               .field("param73Value", &Effect101::param73Value)
                               .field("param74Value", &Effect101::param74Value)
                               .field("param75Value", &Effect101::param75Value)
                               .with(qj::read_lenient_u32)
                               .field("param76Value", &Effect101::param76Value)
                               .field("param77Value", &Effect101::param77Value)
                               .field("param78Value", &Effect101::param78Value)
                               .field("param79Value", &Effect101::param79Value)
                               .field("param80Value", &Effect101::param80Value)
                               .field("param81Value", &Effect101::param81Value)
                               .field("param82Value", &Effect101::param82Value)
                               .field("param83Value", &Effect101::param83Value)
                               .field("param84Value", &Effect101::param84Value)
                               .field("param85Value", &Effect101::param85Value)
                               .with(qj::read_lenient_u32)
                               .field("param86Value", &Effect101::param86Value)
                               .field("param87Value", &Effect101::param87Value)
                               .field("param88Value", &Effect101::param88Value)
                               .field("param89Value", &Effect101::param89Value)
                               .field("param90Value", &Effect101::param90Value)
                               .field("param91Value", &Effect101::param91Value)
                               .field("param92Value", &Effect101::param92Value)
                               .field("param93Value", &Effect101::param93Value)
                               .field("param94Value", &Effect101::param94Value)
                               .field("param95Value", &Effect101::param95Value)
                               .with(qj::read_lenient_u32)
                               .field("param96Value", &Effect101::param96Value)
                               .field("param97Value", &Effect101::param97Value)
                               .field("param98Value", &Effect101::param98Value)
                               .field("param99Value", &Effect101::param99Value)
                               .field("param100Value", &Effect101::param100Value);
  return desc;
}

// Holds all 101 keys once, in the order of the descriptor, with no unknown key among them. The
// numbers and flags differ from the member defaults (1.25 against 0.5, true against false, -3
// against 0), so each of them has to be stored for the record to be right. 1.25 and 7.5 are exact
// in binary, so no rounding is involved.
const char* effect101_text =
    R"({"param0Value":1.25,"param1Value":1.25,"param2Value":1.25,"param3Value":1.25,"param4Value":1.25,"param5Value":7.5,"param6Value":true,"param7Value":"px","param8Value":-3,"param9Value":"smooth","param10Value":1.25,"param11Value":1.25,"param12Value":1.25,"param13Value":1.25,"param14Value":1.25,"param15Value":7.5,"param16Value":true,"param17Value":"px","param18Value":-3,"param19Value":"smooth","param20Value":1.25,"param21Value":1.25,"param22Value":1.25,"param23Value":1.25,"param24Value":1.25,"param25Value":7.5,"param26Value":true,"param27Value":"px","param28Value":-3,"param29Value":"smooth","param30Value":1.25,"param31Value":1.25,"param32Value":1.25,"param33Value":1.25,"param34Value":1.25,"param35Value":7.5,"param36Value":true,"param37Value":"px","param38Value":-3,"param39Value":"smooth","param40Value":1.25,"param41Value":1.25,"param42Value":1.25,"param43Value":1.25,"param44Value":1.25,"param45Value":7.5,"param46Value":true,"param47Value":"px","param48Value":-3,"param49Value":"smooth","param50Value":1.25,"param51Value":1.25,"param52Value":1.25,"param53Value":1.25,"param54Value":1.25,"param55Value":7.5,"param56Value":true,"param57Value":"px","param58Value":-3,"param59Value":"smooth","param60Value":1.25,"param61Value":1.25,"param62Value":1.25,"param63Value":1.25,"param64Value":1.25,"param65Value":7.5,"param66Value":true,"param67Value":"px","param68Value":-3,"param69Value":"smooth","param70Value":1.25,"param71Value":1.25,"param72Value":1.25,"param73Value":1.25,"param74Value":1.25,"param75Value":7.5,"param76Value":true,"param77Value":"px","param78Value":-3,"param79Value":"smooth","param80Value":1.25,"param81Value":1.25,"param82Value":1.25,"param83Value":1.25,"param84Value":1.25,"param85Value":7.5,"param86Value":true,"param87Value":"px","param88Value":-3,"param89Value":"smooth","param90Value":1.25,"param91Value":1.25,"param92Value":1.25,"param93Value":1.25,"param94Value":1.25,"param95Value":7.5,"param96Value":true,"param97Value":"px","param98Value":-3,"param99Value":"smooth","param100Value":1.25})";

// A manifest-like document: layers with their effect parameters, keyframe tracks and media.
struct Keyframe {
  // This default and the one for value are only starting contents, since describe() marks both
  // keys as required; interpolation alone may be left out and then stays "linear".
  double time = 0;
  double value = 0;
  // Kept as free text and not as a Mode: the generated manifest writes "ease-in-out" here, which
  // is not among the names of that enumeration.
  std::string interpolation = "linear";
};
const auto& describe(qj::tag<Keyframe>) {
  // required() follows the field it belongs to, so it covers time and value here, and
  // interpolation, with nothing after it, stays optional.
  static const auto desc = qj::record<Keyframe>("Keyframe")
                               .field("time", &Keyframe::time)
                               .required()
                               .field("value", &Keyframe::value)
                               .required()
                               .field("interpolation", &Keyframe::interpolation);
  return desc;
}
// The middle level of the nesting: a Manifest holds tracks and each track holds its keyframes, so
// reading one track from the generated text fills a vector of eight records, each with a string of
// its own.
struct Track {
  std::string id;
  std::string target;
  std::vector<Keyframe> keyframes;
};
const auto& describe(qj::tag<Track>) {
  // Only id is required. A track without target or keyframes keeps an empty string or an empty
  // list.
  static const auto desc = qj::record<Track>("Track")
                               .field("id", &Track::id)
                               .required()
                               .field("target", &Track::target)
                               .field("keyframes", &Track::keyframes);
  return desc;
}
// One entry of the manifest's items. The generated text also gives each item an "extra" object
// that has no member here and no field in describe(), so the read succeeds only as long as the
// reader passes over unknown keys.
struct Item {
  std::string id;
  std::string kind;
  std::string effectType;
  bool enabled = true;
  float opacity = 1;
  // Held as a generic JSON value because its shape is not described by a record. Reading the typed
  // manifest therefore still builds a small value tree for each item, with the nested "stops"
  // arrays and the escaped "label" in it.
  qj::Value parameters;
};
const auto& describe(qj::tag<Item>) {
  static const auto desc = qj::record<Item>("Item")
                               .field("id", &Item::id)
                               .required()
                               .field("kind", &Item::kind)
                               .field("effectType", &Item::effectType)
                               .field("enabled", &Item::enabled)
                               .field("opacity", &Item::opacity)
                               .field("parameters", &Item::parameters);
  return desc;
}
// The root record. None of its fields is marked required, unlike the id of an item or a track, so
// a missing list stays empty and a missing version stays 1.
struct Manifest {
  uint32_t version = 1;
  std::string id;
  std::string name;
  std::vector<Item> items;
  std::vector<Track> tracks;
};
const auto& describe(qj::tag<Manifest>) {
  static const auto desc = qj::record<Manifest>("Manifest")
                               .field("version", &Manifest::version)
                               .field("id", &Manifest::id)
                               .field("name", &Manifest::name)
                               .field("items", &Manifest::items)
                               .field("tracks", &Manifest::tracks);
  return desc;
}

// Builds the text on the first call and hands out the same string afterwards. Both manifest
// benchmarks fetch it before their timing loop, so generating it is not timed and their byte rates
// refer to identical input.
const std::string& manifest_text() {
  static const std::string text = [] {
    std::string s =
        "{\n  \"version\": 1,\n  \"id\": \"0b5c\",\n  \"name\": \"Bench \\u00e9\",\n  \"items\": [";
    // 16 << 20 is 16,777,216 bytes. Items are added until the text reaches half of that,
    // 8,388,608, and tracks fill the rest. The size is tested before an entry is appended, so the
    // finished text runs slightly past the target, by at most part of one entry and the closing
    // brackets.
    size_t target = 16u << 20;
    size_t i = 0;
    while (s.size() < target / 2) {
      // The comma goes in front of every entry but the first, which avoids a trailing comma that
      // JSON does not allow.
      if (i) s += ",";
      // Each item differs from the others only in its id. Its parameters mix the costlier parts of
      // JSON: an exponent (1.5e-3), nested arrays and escaped quotes inside a string.
      s += "\n    {\"id\": \"layer-" + std::to_string(i) +
           "\", \"kind\": \"effect\", \"effectType\": \"pixel_sort\", \"enabled\": true, "
           "\"opacity\": 0.75,"
           " \"parameters\": {\"threshold\": 0.42, \"angle\": 90, \"mode\": \"luma\", \"stops\": "
           "[[0, 0.5], [1, 1.5e-3]],"
           " \"label\": \"a \\\"quoted\\\" text\"}, \"extra\": {\"ignored\": [1, 2, 3]}}";
      ++i;
    }
    s += "\n  ],\n  \"tracks\": [";
    // The counter has to restart for the second list. If it kept its value, the first track would
    // get a comma in front of it and the list would begin with "[,", which is not valid JSON.
    i = 0;
    while (s.size() < target) {
      if (i) s += ",";
      s += "\n    {\"id\": \"t" + std::to_string(i) +
           "\", \"target\": \"layer-1.parameters.angle\", \"keyframes\": [";
      // Eight keyframes per track, an eighth of a second step apart in value. std::to_string
      // prints a double with six decimals, so k = 3 gives "time": 0.375000 and "value": 33; the
      // second is written as an integer but read into a double member.
      for (int k = 0; k < 8; ++k) {
        if (k) s += ", ";
        s += "{\"time\": " + std::to_string(k * 0.125) + ", \"value\": " + std::to_string(k * 11) +
             ", \"interpolation\": \"ease-in-out\"}";
      }
      s += "]}";
      ++i;
    }
    s += "\n  ]\n}\n";
    return s;
  }();
  return text;
}

// Reads the text straight into the typed records. BM_ManifestParseValue has the same loop over the
// same text and differs only in the reading call, so the two figures can be set side by side.
void BM_ManifestFromText(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto m = qj::from_text<Manifest>(text);
    if (!m) state.SkipWithError(m.error().c_str());
    // Keeps the compiler from dropping the read as unused. The result is declared inside the loop
    // body, so releasing its strings and vectors also falls within the timed pass.
    benchmark::DoNotOptimize(m);
  }
  // Total bytes over all passes, from which the library works out a rate per second. The size is
  // that of the generated text, so the rate stays comparable if the target size changes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestFromText)->Unit(benchmark::kMillisecond);

// Builds one generic value tree for the whole document, where the typed read does so only for each
// item's parameters. Here the unknown "extra" objects become part of the result too.
void BM_ManifestParseValue(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto v = qj::parse(text);
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestParseValue)->Unit(benchmark::kMillisecond);

void BM_Effect101FromValue(benchmark::State& state) {
  // Parsed once before the loop, so the figure covers only the step from value tree to record.
  // BM_Effect101FromText starts from the text on each pass and so includes the reading of the JSON
  // itself.
  const qj::Value value = *qj::parse(effect101_text);
  for (auto _ : state) {
    auto r = qj::from_value<Effect101>(value);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
// The fixed count replaces the library's own choice of iterations, so total time follows directly
// from the figure: 20 microseconds per read would mean 2 seconds in the loop.
BENCHMARK(BM_Effect101FromValue)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_Effect101FromText(benchmark::State& state) {
  for (auto _ : state) {
    auto r = qj::from_text<Effect101>(effect101_text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Effect101FromText)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// Short texts as they come from commands and replies; half of them fail somewhere.
const std::vector<std::string>& short_texts() {
  // The first four texts are valid and the last four are broken counterparts in the same order: a
  // missing final brace, a letter inside a number (19x0), a doubled comma and a missing comma
  // between two members. The first of these fails only at its very end, the others part way
  // through, so both early and late failures are covered.
  static const std::vector<std::string> texts = {
      R"({"items":[{"id":"a","kind":"effect"}],"scale":0.5})",
      R"({"path":"/tmp/x.png","width":1920,"height":1080,"alpha":true})",
      R"([1,2,3,4.5,-6,"seven",null,false])",
      R"({"layerId":"l-12","parameter":"angle","value":12.75})",
      R"({"items":[{"id":"a","kind":"effect"}],"scale":0.5)",
      R"({"path":"/tmp/x.png","width":19x0})",
      R"([1,2,3,,4])",
      R"({"layerId":"l-12" "parameter":"angle"})",
  };
  return texts;
}

// Results are kept from being optimised away but not checked, because half of the texts are meant
// to fail; reporting an error as the other benchmarks do would mark this one as failed.
void BM_ShortTextsParse(benchmark::State& state) {
  const auto& texts = short_texts();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      auto v = qj::parse(t);
      benchmark::DoNotOptimize(v);
      // The same text is read a second time through the other entry point, so one pass over the
      // table makes 16 reads of 8 texts.
      auto c = qj::parse_content(t);
      benchmark::DoNotOptimize(c);
    }
  }
  // One item is one text read both ways, so the item rate counts pairs of reads. The time shown
  // per iteration covers the whole table.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_ShortTextsParse)->Unit(benchmark::kMicrosecond);

// A file of the source tree, found from this file's path or, when the compiler saw a relative
// one, from the binary at build/<folder>/bench/<binary>.
std::string read_source_file(const char* path) {
  namespace fs = std::filesystem;
  // Passing an error code makes the file system calls below report failure through it and not by
  // throwing.
  std::error_code ec;
  // Two steps up from bench/json_read.cpp reach the source root. With a relative path the result
  // is empty, and root / path is then looked up from the working directory, which works only when
  // the program is started in the source root.
  fs::path root = fs::path(__FILE__).parent_path().parent_path();
  // The second way climbs four levels from the running binary: /src/build/rel/bench/app goes to
  // bench, rel, build and then /src. A build folder nested deeper or less deep would end at the
  // wrong directory.
  if (!fs::exists(root / path, ec))
    root = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path().parent_path();
  // A file that cannot be opened is not reported here: the iterators meet the end at once and the
  // result is an empty string, which the caller then hands to its parser.
  std::ifstream f(root / path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The JSON chunk of the animated, skinned seed model: the GLB header, then the chunk's
// length and type, then its text.
const std::string& gltf_chunk_text() {
  // Cuts the text out once; later calls return the stored copy.
  static const std::string text = [] {
    const std::string glb = read_source_file("tests/fuzz/corpus/glb/animated-skin.glb");
    // Stays 0 when the file is too short to hold the fields before the text, and the size test on
    // the return line then yields an empty string.
    uint32_t length = 0;
    // The GLB header takes 12 bytes, the chunk length 4 and the chunk type 4, so the length sits
    // at offset 12 and the text starts at 20. GLB stores numbers in little-endian order and the
    // bytes are copied as they are, so this relies on a little-endian machine.
    if (glb.size() >= 20) std::memcpy(&length, glb.data() + 12, 4);
    // The sum is done in 64 bits so that a large length cannot wrap. In 32 bits a length of
    // 4,294,967,280 plus 20 would come out as 4, and the size test would pass for a chunk that is
    // not there.
    return glb.size() >= 20 + uint64_t{length} ? glb.substr(20, length) : std::string();
  }();
  return text;
}

// The text is fetched before the loop, so neither the file access nor the cutting out of the chunk
// is timed.
void BM_GltfChunkParseValue(benchmark::State& state) {
  const std::string& text = gltf_chunk_text();
  for (auto _ : state) {
    auto v = qj::parse(text);
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GltfChunkParseValue)->Unit(benchmark::kMicrosecond);

void BM_ProjectManifestFromText(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the file from being read again on each call.
  static const std::string text =
      read_source_file("tests/fuzz/corpus/project_manifest/full_project.compact.json");
  for (auto _ : state) {
    // Goes through the project's own entry point and not through a record declared here, so the
    // figure follows whatever that function does with a manifest.
    auto p = quorvane::project::parse_project_document(text);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProjectManifestFromText)->Unit(benchmark::kMicrosecond);

}  // namespace
