// Argument decoding through the real command table's reader: every rejection form.
#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"
#include "json/args.h"

using jsonargs::Args;
using jsonargs::Json;

namespace {

// One table row: `payload` goes through `Args::parse`, `kind` picks the getter in `run`, and the
// rendered outcome must equal `expected`. Plain C strings are enough because no payload or
// expected text contains a NUL byte.
struct Case {
  const char* payload;
  const char* kind;  // which getter
  const char* expected;  // "ok:<value>" or the full rejection text
};

// Flattens the different result types of the getters into one string, so a single comparison
// covers values and rejections alike. The key is fixed to `k`, so each payload has to put the
// value under test there.
std::string run(const Args& a, const std::string& kind) {
  auto show = [](auto r) -> std::string {
    if (!r) return r.error();
    return "ok";
  };
  if (kind == "text") {
    auto r = a.text("k");
    return r ? "ok:" + *r : r.error();
  }
  if (kind == "flag") {
    auto r = a.flag("k");
    // The explicit `std::string` is needed because the conditional yields a `const char*`, and two
    // C strings cannot be joined with `+`.
    return r ? std::string("ok:") + (*r ? "true" : "false") : r.error();
  }
  if (kind == "u16") {
    auto r = a.u16("k");
    return r ? "ok:" + std::to_string(*r) : r.error();
  }
  if (kind == "u32") {
    auto r = a.u32("k");
    return r ? "ok:" + std::to_string(*r) : r.error();
  }
  if (kind == "u64") {
    auto r = a.u64("k");
    return r ? "ok:" + std::to_string(*r) : r.error();
  }
  if (kind == "texts") {
    auto r = a.texts("k");
    if (!r) return r.error();
    std::string s = "ok:";
    // Each element is followed by a comma, the last one too, so an empty list ("ok:") stays
    // distinct from a list holding one empty string ("ok:,").
    for (auto& t : *r) s += t + ",";
    return s;
  }
  if (kind == "opt") {
    auto r = a.optional_text("k");
    if (!r) return r.error();
    // Two layers are unwrapped here: the result may be a rejection, and a successful result may
    // still hold no text. A missing key and a null both give "ok:none", while an empty string
    // gives "ok:".
    return *r ? "ok:" + **r : "ok:none";
  }
  return show(a.raw("k"));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Case`. Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.kind << " " << c.payload; }

// Matches only arguments parsed for command `cmd` and read under key `k`; a test using other names
// cannot compare against it.
const std::string kPrefix = "invalid args `k` for command `cmd`: ";

class ArgsTable : public ::testing::TestWithParam<Case> {};

TEST_P(ArgsTable, DecodesOrRejectsWithReferenceText) {
  const Case& c = GetParam();
  Args a = Args::parse("cmd", c.payload);
  std::string expected = c.expected;
  // Rows leave the shared prefix out of their rejections, and it is added here. The search is
  // anchored at position 0, so "ok:" further inside a message does not count. For `{"k":5}` read
  // as text the full expectation becomes "invalid args `k` for command `cmd`: invalid type:
  // integer `5`, expected a string".
  if (expected.rfind("ok:", 0) != 0) expected = kPrefix + expected;
  EXPECT_EQ(run(a, c.kind), expected) << c.payload;
}

// The rows pin where one rejection turns into another. A wrong kind is an "invalid type" and a
// number out of range an "invalid value": 65535 fits u16, 65536 does not, and 80.0 is refused as a
// float although it is whole. An integer too large for 64 bits is reported as a float. A lone
// surrogate is refused only in the value being read, so one under `j`, even beneath a nested `k`,
// leaves the top-level `k` readable.
INSTANTIATE_TEST_SUITE_P(
    Forms, ArgsTable,
    ::testing::Values(
        Case{R"({"k":"a"})", "text", "ok:a"},
        Case{R"({"k":null})", "text", "invalid type: null, expected a string"},
        Case{R"({})", "text", "command cmd missing required key k"},
        Case{R"([1,2])", "text", "command cmd missing required key k"},
        Case{R"({"k":5})", "text", "invalid type: integer `5`, expected a string"},
        Case{R"({"k":true})", "flag", "ok:true"},
        Case{R"({"k":"true"})", "flag", "invalid type: string \"true\", expected a boolean"},
        Case{R"({"k":80})", "u16", "ok:80"},
        Case{R"({"k":80.0})", "u16", "invalid type: floating point `80.0`, expected u16"},
        Case{R"({"k":80.5})", "u16", "invalid type: floating point `80.5`, expected u16"},
        Case{R"({"k":-1})", "u16", "invalid value: integer `-1`, expected u16"},
        Case{R"({"k":65536})", "u16", "invalid value: integer `65536`, expected u16"},
        Case{R"({"k":65535})", "u16", "ok:65535"},
        Case{R"({"k":4294967296})", "u32", "invalid value: integer `4294967296`, expected u32"},
        Case{R"({"k":18446744073709551615})", "u64", "ok:18446744073709551615"},
        Case{R"({"k":"1"})", "u64", "invalid type: string \"1\", expected u64"},
        Case{R"({"k":["a","b"]})", "texts", "ok:a,b,"},
        Case{R"({"k":["a",1]})", "texts", "invalid type: integer `1`, expected a string"},
        Case{R"({"k":{}})", "texts", "invalid type: map, expected a sequence"},
        Case{R"({})", "opt", "ok:none"},
        Case{R"({"k":null})", "opt", "ok:none"},
        Case{R"({"k":""})", "opt", "ok:"},
        Case{R"({"k":[]})", "opt", "invalid type: sequence, expected a string"},
        Case{R"({"k":-0})", "u16", "invalid value: integer `-0`, expected u16"},
        Case{R"({"k":-0})", "u64", "invalid value: integer `-0`, expected u64"},
        Case{R"({"k":0})", "u32", "ok:0"},
        Case{R"({"k":-0.0})", "u16", "invalid type: floating point `-0.0`, expected u16"},
        Case{R"({"k":1.5e-7})", "u16", "invalid type: floating point `0.00000015`, expected u16"},
        Case{R"({"k":123456789012345680000})", "u64", "invalid type: floating point `123456789012345680000.0`, expected u64"},
        Case{R"({"k":"a\ud800b"})", "text", "invalid unicode code point: lone surrogate in a string"},
        Case{R"({"k":["x","\udc00"]})", "texts", "invalid unicode code point: lone surrogate in a string"},
        Case{R"({"k":"\ud83d\ude00"})", "text", "ok:\U0001F600"},
        Case{R"({"j":"\ud800","k":"fine"})", "text", "ok:fine"},
        Case{R"({"j":{"k":"\ud800"},"k":"top"})", "text", "ok:top"}));

TEST(Args, LargeFloatsAreWrittenOutInFull) {
  // The shortest digits that read back to the same number, never in exponent form.
  EXPECT_EQ(Args::parse("cmd", R"({"k":1e300})").u16("k").error(),
            kPrefix + "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u16");
  // The largest finite double in magnitude. Its 17 digits have one before the decimal point and 16
  // after, so an exponent of 308 leaves 308 - 16 = 292 zeros to write.
  EXPECT_EQ(Args::parse("cmd", R"({"k":-1.7976931348623157e308})").u16("k").error(),
            kPrefix + "invalid type: floating point `-17976931348623157" + std::string(292, '0') + ".0`, expected u16");
}

TEST(Args, MalformedJsonStaysMalformedWithALoneSurrogate) {
  // The payload has two faults, a lone surrogate and a missing closing brace. The syntax fault
  // must win and be reported for the whole call, not for one key.
  Args a = Args::parse("cmd", R"({"k":"\ud800")");
  EXPECT_EQ(a.parse_error(), "the arguments are not valid JSON");
}

TEST(Args, BytesPayloadNamesTheKey) {
  // No JSON exists here to look a key up in, so the refusal comes from the getter, which knows the
  // key's name.
  Args a = Args::bytes("cmd");
  EXPECT_EQ(a.text("k").error(),
            kPrefix + "command cmd expected a value for key k but the IPC call used a bytes payload");
}

TEST(Args, RecordReadsObjectAndArrayForms) {
  Json obj = Json::parse(R"({"path":"a","line":1})");
  // The order of the field names matters: it gives each field its position when the record arrives
  // as an array.
  auto r = jsonargs::Record::open(obj, "ReplaceTarget", {"path", "line", "column"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->require("column").error(), "missing field `column`");
  Json arr = Json::parse(R"(["a",1])");
  auto ra = jsonargs::Record::open(arr, "ReplaceTarget", {"path", "line", "column"});
  ASSERT_TRUE(ra);
  // `line` is the second name in the list, so it reads element 1 of `["a",1]`. `column` would be
  // element 2, past the end, and the array form reports that as a wrong length instead of a
  // missing field.
  EXPECT_EQ(*ra->get("line"), 1);
  EXPECT_EQ(ra->require("column").error(), "invalid length 2, expected struct ReplaceTarget with 3 elements");
  // A value that is neither object nor array is refused by `open` itself, before any field is
  // asked for.
  Json s = "x";
  EXPECT_EQ(jsonargs::Record::open(s, "ReplaceTarget", {"path"}).error(),
            "invalid type: string \"x\", expected struct ReplaceTarget");
}

TEST(Args, UnknownVariantListsChoices) {
  // Two choices are joined by "or"; three switch to the "one of" list.
  EXPECT_EQ(jsonargs::unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(jsonargs::unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

TEST(Args, DumpReplacesInvalidUtf8) {
  // The byte 0xff can occur nowhere in UTF-8. It must come out as U+FFFD, the bytes EF BF BD, and
  // must not make the dump fail.
  jsonargs::OrderedJson v = std::string("a\xff");
  EXPECT_EQ(jsonargs::dump(v), "\"a\xEF\xBF\xBD\"");
}

TEST(Args, DumpOfATextIsTheLibrarysOwn) {
  std::string every_byte;
  // Stops at 0x7f because a single byte from 0x80 up is not valid UTF-8. The range takes in NUL,
  // the control characters, the quote and the backslash, so every ASCII escape is compared.
  for (int c = 0; c < 0x80; ++c) every_byte += static_cast<char>(c);
  for (std::string text : {std::string(), every_byte, std::string("caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \"q\" \\ /"),
                           std::string(3000, 'x') + "\n\x01" + std::string(3000, 'y')}) {
    EXPECT_EQ(jsonargs::dump(Json(text)), Json(text).dump()) << text;
    // A lone string has no keys to order, so both JSON types must produce the same text.
    EXPECT_EQ(jsonargs::dump(jsonargs::OrderedJson(text)), Json(text).dump()) << text;
  }
}

}  // namespace

namespace {

// Counterpart of `run` for path arguments. It compares `kind` through `std::string` because `==`
// on two C strings would compare their addresses.
std::string read_path(const std::string& payload, const char* kind = "path") {
  Args a = Args::parse("cmd", payload);
  if (std::string(kind) == "paths") {
    auto r = a.paths("k");
    if (!r) return r.error();
    std::string out = "ok:";
    for (const auto& s : *r) out += s + "|";
    return out;
  }
  auto r = std::string(kind) == "path" ? a.path("k") : a.text("k");
  return r ? "ok:" + *r : r.error();
}

}  // namespace

// A name that is not UTF-8 reaches a path argument as one "\udcXX" escape per byte; every other
// reader keeps refusing lone surrogates, and a path has exactly one form.
TEST(Args, PathArgumentsTakeEscapedBytesBackAndNothingElse) {
  const std::string lone = kPrefix + "invalid unicode code point: lone surrogate in a string";
  struct PathCase {
    const char* payload;
    const char* kind;
    // An owning string, since the `lone` expectations are put together at run time.
    std::string expected;
  };
  const PathCase cases[] = {
      {R"({"k":"bad\udcff.txt"})", "path", "ok:bad\xff.txt"},
      {R"({"k":"bad\udcFF.txt"})", "path", "ok:bad\xff.txt"},
      {R"({"k":"bad\udcff.txt"})", "text", lone},
      {R"({"k":"\udc80\udcfe"})", "path", "ok:\x80\xfe"},
      {R"({"k":"d\u00e9j\u00e0/\udce9t\u00e9"})", "path", "ok:d\xc3\xa9j\xc3\xa0/\xe9t\xc3\xa9"},
      {R"({"k":"caf\u00e9 \ud83d\ude00"})", "path", "ok:caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {R"({"k":["ok","b\udcfe","c"]})", "paths", "ok:ok|b\xfe|c|"},
      {R"({"k":["ok","b\udcfe"]})", "texts", lone},
      // Escaped bytes that spell UTF-8 would be a second name for "é".
      {R"({"k":"caf\udcc3\udca9"})", "path", lone},
      // A lead byte escaped before a real continuation is still ill-formed: that is one form.
      {R"({"k":"\udce2\udc82"})", "path", "ok:\xe2\x82"},
      {R"({"k":"\udc7f"})", "path", lone},
      {R"({"k":"\udd00"})", "path", lone},
      {R"({"k":"a\ud800"})", "path", lone},
      {R"({"k":"\ud800\udcff"})", "path", "ok:\xf0\x90\x83\xbf"},  // a pair is a character
      // No escaped bytes where the payload itself holds U+0000: those could not be told apart.
      {R"({"k":"\udcff","j":"\u0000ff"})", "path", lone},
      {R"({"j":"b\udcff","k":"fine"})", "text", "ok:fine"},
      {R"({"k":42})", "path", kPrefix + "invalid type: integer `42`, expected a string"},
      {R"({})", "path", kPrefix + "command cmd missing required key k"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(read_path(c.payload, c.kind), c.expected) << c.payload << " " << c.kind;
}

// The whole trip of a name: bytes, the path text a command writes, the JSON text of the reply,
// then the same text sent back as an argument. Every byte string comes back unchanged.
TEST(Args, EveryNameSurvivesTheTripThroughJson) {
  // The fixed seed makes every run try the same names, so a failure can be repeated.
  std::mt19937 rng(24);
  // Whole characters are mixed with broken pieces: stray and cut-off sequences, encoded
  // surrogates, an overlong form and a start beyond U+10FFFF. Neighbours can join into a valid
  // character, as "\xc3" and "\x80" do, so validity has to be judged on the finished string.
  const std::vector<std::string> pieces = {"a", "/", ".", "\\", "\"", "\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                           "\xff", "\x80", "\xc3", "\xe2\x82", "\xed\xb2\x80", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90"};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    // Takes 0 to 6 pieces, so the empty name is tried as well.
    for (int n = rng() % 7; n > 0; --n) bytes += pieces[rng() % pieces.size()];
    if (round % 5 == 0) bytes += static_cast<char>(0x80 + rng() % 0x80);
    // The outer braces hold pairs that begin with a string and become an object; the inner braces
    // hold two plain strings and stay an array.
    jsonargs::OrderedJson payload = {{"k", base::path_text(bytes)}, {"list", {base::path_text(bytes), "x"}}};
    std::string text = jsonargs::dump(payload);
    // The reply must be valid UTF-8 even when the name is not, which works because stray bytes
    // travel as ASCII escapes.
    ASSERT_TRUE(base::is_valid_utf8(text)) << text;
    Args a = Args::parse("cmd", text);
    auto back = a.path("k");
    ASSERT_TRUE(back) << text << " " << back.error();
    EXPECT_EQ(*back, bytes) << text;
    auto list = a.paths("list");
    ASSERT_TRUE(list) << text;
    EXPECT_EQ((*list)[0], bytes);
    // Valid names are not touched on the way.
    if (base::is_valid_utf8(bytes)) EXPECT_EQ(a.text("k").value(), bytes);
  }
}

TEST(Args, WriterSendsEscapedBytesAsEscapesAndOtherBadBytesAsReplacement) {
  EXPECT_EQ(jsonargs::dump(Json(base::path_text("bad\xff.txt"))), R"("bad\udcff.txt")");
  // `Json` sorts its keys, so `n` comes out before `p` although it was given second. The quotes
  // after the escaped byte still get their ordinary escapes.
  EXPECT_EQ(jsonargs::dump(Json({{"p", base::path_text("\x80\"q\"")}, {"n", 1}})), R"({"n":1,"p":"\udc80\"q\""})");
  // Raw bytes that no path text holds keep the older repair.
  EXPECT_EQ(jsonargs::dump(Json("a\xff" "b")), "\"a\xef\xbf\xbd" "b\"");
  // The two bytes are the start of one unfinished three-byte character and become one replacement
  // character, not two.
  EXPECT_EQ(jsonargs::dump(Json("a\xe2\x82")), "\"a\xef\xbf\xbd\"");
  EXPECT_EQ(jsonargs::dump(Json::array({1.5, -2, true, nullptr, "x"})), R"([1.5,-2,true,null,"x"])");
}
