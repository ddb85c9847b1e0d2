/*
 * Checks how a JSON manifest becomes settings, photos and a whole document, and which message each
 * kind of bad input gives. Structs may come as an object with named fields or as an array in
 * declared order, and both forms are tried. The readers for settings and photos stop after their
 * own value, so the tests call read_document_end afterwards to check the rest, while read_manifest
 * refuses trailing text itself. read_manifest_text adds the file name, the photo limit and an
 * outer message around the JSON error. Failures are compared as exact text, positions included.
 */
#include "manifest_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrine {
namespace {

// Holds just the four fields that have no default in the object form. It is 84 characters long,
// and several expected columns build on that: followed by a space and an x, the x is at column 86.
// Changing this text means working out those columns again.
const std::string kMinimalSettings =
    R"({"format":"auto","target":"inside_image","minConfidence":0.5,"maxRotationDegrees":3})";

Expected<DetectSettings> settings_from(const std::string& json) {
    JsonReader r(json);
    Expected<DetectSettings> s = read_detect_settings(r);
    if (s) {
        // The end is checked only after the settings were read, so an error inside them is
        // reported and not replaced by one about what follows.
        Status end = read_document_end(r);
        if (!end) return end.error();
    }
    return s;
}

std::string settings_error(const std::string& json) {
    Expected<DetectSettings> s = settings_from(json);
    // An empty result means success, so a row that wrongly passes shows up as a mismatch with its
    // expected message.
    return s ? "" : s.error().message;
}

std::string manifest_error(const std::string& json) {
    Expected<Manifest> m = read_manifest(json);
    return m ? "" : m.error().message;
}

TEST(ManifestReaderSettings, MinimalObjectTakesTheDefaults) {
    Expected<DetectSettings> s = settings_from(kMinimalSettings);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->format, "auto");
    EXPECT_EQ(s->target, "inside_image");
    EXPECT_EQ(s->minConfidence, 0.5);
    EXPECT_EQ(s->maxRotationDegrees, 3.0);
    EXPECT_EQ(s->maskSafety, "minimal");
    EXPECT_TRUE(s->aspectLock);
    EXPECT_FALSE(s->saveCandidates);
    EXPECT_FALSE(s->stabilizeRoll);
    EXPECT_FALSE(s->insetPercent);
    EXPECT_FALSE(s->insetMode);
    EXPECT_FALSE(s->insetPixels);
    EXPECT_FALSE(s->debugPath);
    EXPECT_FALSE(s->progressPath);
    EXPECT_FALSE(s->parallel);
}

TEST(ManifestReaderSettings, EveryFieldInObjectForm) {
    // Fields may come in any order. The unknown key `extra` appears twice without an error, since
    // only known fields are checked for duplicates, and `Format` is unknown too because case
    // matters, so it does not replace the format. The whole number 1 is accepted where a real is
    // expected.
    Expected<DetectSettings> s = settings_from(
        R"({"progressPath":"p.json","stabilizeRoll":true,"saveCandidates":true,)"
        R"("debugPath":"out/dbg","maxRotationDegrees":-1.5e1,"minConfidence":1,)"
        R"("aspectLock":false,"maskSafety":"nlp_safe","insetPixels":2.5,"insetMode":"pixels",)"
        R"("insetPercent":0.25,"target":"rebate","format":"6x4.5","parallel":true,)"
        R"("Format":"35mm","extra":{"deep":[[{"x":null}]]},"extra":1})");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->format, "6x4.5");
    EXPECT_EQ(s->target, "rebate");
    EXPECT_EQ(s->insetPercent, 0.25);
    EXPECT_EQ(s->insetMode, "pixels");
    EXPECT_EQ(s->insetPixels, 2.5);
    EXPECT_EQ(s->maskSafety, "nlp_safe");
    EXPECT_FALSE(s->aspectLock);
    EXPECT_EQ(s->minConfidence, 1.0);
    EXPECT_EQ(s->maxRotationDegrees, -15.0);
    EXPECT_EQ(s->debugPath, "out/dbg");
    EXPECT_TRUE(s->saveCandidates);
    EXPECT_TRUE(s->stabilizeRoll);
    EXPECT_EQ(s->progressPath, "p.json");
    EXPECT_FALSE(s->parallel);  // never read from the document
}

// This holds for the fields without a value by default. A field such as aspectLock has a default
// but still refuses null, as the failure table shows.
TEST(ManifestReaderSettings, NullMeansAbsentForOptionalFields) {
    Expected<DetectSettings> s = settings_from(
        R"({"format":"auto","target":"t","minConfidence":0,"maxRotationDegrees":0,)"
        R"("insetMode":null,"insetPercent":null,"insetPixels":null,"debugPath":null,"progressPath":null})");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_FALSE(s->insetMode);
    EXPECT_FALSE(s->insetPercent);
    EXPECT_FALSE(s->insetPixels);
    EXPECT_FALSE(s->debugPath);
    EXPECT_FALSE(s->progressPath);
}

TEST(ManifestReaderSettings, ArrayFormFillsTrailingDefaults) {
    // Elements are taken by position, so null has to hold the place of an inset that is not set.
    // The ten given here end with debugPath, and the last three fields take their defaults.
    Expected<DetectSettings> s =
        settings_from(R"(["35mm","inside_image",1,"auto",null,"aggressive",false,0.7,2,"dbg"])");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->format, "35mm");
    EXPECT_EQ(s->insetPercent, 1.0);
    EXPECT_EQ(s->insetMode, "auto");
    EXPECT_FALSE(s->insetPixels);
    EXPECT_EQ(s->maskSafety, "aggressive");
    EXPECT_FALSE(s->aspectLock);
    EXPECT_EQ(s->minConfidence, 0.7);
    EXPECT_EQ(s->maxRotationDegrees, 2.0);
    EXPECT_EQ(s->debugPath, "dbg");
    EXPECT_FALSE(s->saveCandidates);
    EXPECT_FALSE(s->stabilizeRoll);
    EXPECT_FALSE(s->progressPath);

    // All thirteen elements are given here, so the last three come from the text and not from
    // defaults.
    Expected<DetectSettings> full = settings_from(
        R"(["a","b",null,null,null,"minimal",true,0,0,null,true,true,"prog"])");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_TRUE(full->saveCandidates);
    EXPECT_TRUE(full->stabilizeRoll);
    EXPECT_EQ(full->progressPath, "prog");
}

TEST(ManifestReaderSettings, Failures) {
    // These two prefixes stop short of the closing bracket so that rows can add different endings.
    // They are 44 and 66 characters long, which puts the bracket after the first at column 45.
    const std::string nine = R"(["a","b",null,null,null,"minimal",true,0.5,3)";
    const std::string thirteen = nine + R"(,null,false,false,null)";
    struct Case {
        std::string json;
        std::string message;
    };
    // A missing field is reported at the closing brace, once the whole object has been read, and a
    // duplicate at the end of its second key. The length in an array error is the index of the
    // first element that has no default, not the number given: with three elements, indexes 3 to 6
    // take defaults and 7, minConfidence, cannot. Nine elements fail at index 9, since debugPath
    // may be left out of an object but not out of an array that ends there.
    const Case cases[] = {
        {"{}", "missing field `format` at line 1 column 2"},
        {R"({"format":"auto","target":"t","minConfidence":0.5})",
         "missing field `maxRotationDegrees` at line 1 column 50"},
        // The first missing field in declared order is the one reported.
        {R"({"target":"t","maxRotationDegrees":1})", "missing field `format` at line 1 column 37"},
        {R"({"Format":"auto","target":"t","minConfidence":0.5,"maxRotationDegrees":1})",
         "missing field `format` at line 1 column 73"},
        {R"({"insetMode":null,"insetMode":null})", "duplicate field `insetMode` at line 1 column 29"},
        // Reported before the second value is even looked at.
        {R"({"insetMode":null,"insetMode":[[[)", "duplicate field `insetMode` at line 1 column 29"},
        {R"({"aspectLock":null})", "invalid type: null, expected a boolean at line 1 column 18"},
        {R"({"minConfidence":"0.5"})", "invalid type: string \"0.5\", expected f64 at line 1 column 22"},
        {R"({"format":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"debugPath":[]})", "invalid type: sequence, expected path string at line 1 column 14"},
        {R"("auto")", "invalid type: string \"auto\", expected struct DetectSettings at line 1 column 6"},
        {"[\"a\",\"b\",1]", "invalid length 7, expected struct DetectSettings with 13 elements at line 1 column 11"},
        {nine + "]", "invalid length 9, expected struct DetectSettings with 13 elements at line 1 column 45"},
        {thirteen + ",1]", "trailing characters at line 1 column 68"},
        {thirteen + ",]", "trailing comma at line 1 column 68"},
        {thirteen + "}", "trailing characters at line 1 column 67"},
        {kMinimalSettings + " x", "trailing characters at line 1 column 86"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_error(c.json), c.message) << c.json;
}

// The result is the field's index in declared order, the same order the array form uses, and 13,
// one past the last, stands for an unknown key. `parallel` gets 13 as well, which is why a
// document cannot set it.
TEST(ManifestReaderSettings, MatchesKeysExactly) {
    EXPECT_EQ(match_settings_field("format"), 0u);
    EXPECT_EQ(match_settings_field("minConfidence"), 7u);
    EXPECT_EQ(match_settings_field("debugPath"), 9u);
    EXPECT_EQ(match_settings_field("progressPath"), 12u);
    EXPECT_EQ(match_settings_field("Format"), 13u);
    EXPECT_EQ(match_settings_field("parallel"), 13u);
    EXPECT_EQ(match_settings_field(""), 13u);
    // Keys are compared after their escapes are resolved.
    Expected<DetectSettings> s = settings_from(
        R"({"form\u0061t":"6x6","target":"t","minConfidence":0,"maxRotationDegrees":0})");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->format, "6x6");
}

TEST(ManifestReaderPhoto, ObjectAndArrayForms) {
    // The text goes on after the photo with a space and a comma, as it would inside a list. In
    // this raw string the escape is six source characters, which puts the comma at column 47.
    JsonReader object(R"( {"path":"a/b.png","note":[1],"id":"f\u00e9"} ,)");
    Expected<ManifestPhoto> p = read_manifest_photo(object);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->id, "f\xc3\xa9");
    EXPECT_EQ(p->path, "a/b.png");
    // The reader stops right after the photo; the caller decides what may
    // follow it.
    Status end = read_document_end(object);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, "trailing characters at line 1 column 47");

    // A carriage return counts as whitespace, so the end check after the array form succeeds.
    JsonReader array("[\"x\",\"y.jpg\"]\r");
    Expected<ManifestPhoto> q = read_manifest_photo(array);
    ASSERT_TRUE(q) << q.error().message;
    EXPECT_EQ(q->id, "x");
    EXPECT_EQ(q->path, "y.jpg");
    EXPECT_TRUE(read_document_end(array));

    struct Case {
        std::string json;
        std::string message;
    };
    // Both photo fields are required, so an array with one element fails with length 1. Unlike the
    // settings, a photo has no defaults to fall back on.
    const Case cases[] = {
        {R"(["x"])", "invalid length 1, expected struct ManifestPhoto with 2 elements at line 1 column 5"},
        {R"({"path":"p"})", "missing field `id` at line 1 column 12"},
        {R"({"id":"i","id":"j","path":"p"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":"i","path":7})", "invalid type: integer `7`, expected path string at line 1 column 18"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"7", "invalid type: integer `7`, expected struct ManifestPhoto at line 1 column 1"},
    };
    for (const auto& c : cases) {
        JsonReader r(c.json);
        Expected<ManifestPhoto> photo = read_manifest_photo(r);
        ASSERT_FALSE(photo) << c.json;
        EXPECT_EQ(photo.error().message, c.message) << c.json;
    }
}

TEST(ManifestReaderDocument, ReadsVersionSettingsAndPhotos) {
    // The photos come before the version, and one is an object while the other is an array: order
    // is free, and each photo may choose its own form.
    Expected<Manifest> m = read_manifest(
        "{\"photos\":[{\"id\":\"1\",\"path\":\"a.png\"},[\"2\",\"b.png\"]],\n"
        " \"version\":2,\"settings\":" + kMinimalSettings + "}\n");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->version, 2u);  // the caller rejects it, not the reader
    EXPECT_EQ(m->settings.format, "auto");
    ASSERT_EQ(m->photos.size(), 2u);
    EXPECT_EQ(m->photos[0].id, "1");
    EXPECT_EQ(m->photos[1].path, "b.png");

    // The array form of the document runs version, settings, photos. An empty photo list is valid.
    Expected<Manifest> array_form = read_manifest("[1," + kMinimalSettings + ",[]]");
    ASSERT_TRUE(array_form) << array_form.error().message;
    EXPECT_EQ(array_form->version, 1u);
    EXPECT_TRUE(array_form->photos.empty());
}

TEST(ManifestReaderDocument, Failures) {
    const std::string s = kMinimalSettings;
    struct Case {
        std::string json;
        std::string message;
    };
    // An error inside a nested value wins over fields missing from the document around it: empty
    // settings complain about `format` at column 14, although `version` is absent too. In the same
    // way a photo without a path is reported at its own closing brace, column 21, and not at the
    // end of the document.
    const Case cases[] = {
        {"{}", "missing field `version` at line 1 column 2"},
        {R"({"photos":[]})", "missing field `version` at line 1 column 13"},
        {R"({"version":1,"photos":[]})", "missing field `settings` at line 1 column 25"},
        {"{\"version\":1,\"settings\":" + s + "}", "missing field `photos` at line 1 column 109"},
        {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
        {R"({"photos":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
        {R"({"photos":[{"id":"a"}]})", "missing field `path` at line 1 column 21"},
        {R"({"photos":[],})", "trailing comma at line 1 column 14"},
        {"{\"version\":1,\"settings\":" + s + ",\"photos\":[]}{}",
         "trailing characters at line 1 column 122"},
        {"[1," + s + "]", "invalid length 2, expected struct Manifest with 3 elements at line 1 column 88"},
        {"{\"settings\":{}}", "missing field `format` at line 1 column 14"},
        // An unknown key's value is skipped however deep it nests, and its
        // syntax is still checked.
        {"{\"deep\":" + std::string(1000000, '['), "EOF while parsing a list at line 1 column 1000008"},
    };
    // The text is cut to 80 characters because one row holds a million brackets, which would swamp
    // the output on failure.
    for (const auto& c : cases) EXPECT_EQ(manifest_error(c.json), c.message) << c.json.substr(0, 80);
}

// A manifest file lists at most `photo_limit` photos. The photo past it is
// refused before it is read, like a file past the byte limit: nothing after
// it is looked at, not even a syntax error.
TEST(ManifestReaderDocument, TheFileListsAtMostItsPhotoLimit) {
    // Everything up to the opening bracket of the photo list, so that a row only adds photos and
    // an ending. Its size also serves to work out a column: in `["",1` the faulty 1 is the fifth
    // character after it.
    const std::string head = "{\"version\":1,\"settings\":" + kMinimalSettings + ",\"photos\":[";
    struct Case {
        std::string name;
        std::string json;
        std::size_t limit;
        std::size_t photos;   // read, when `message` is empty
        std::string message;  // the error's message
        std::string cause;
    };
    // Passing the limit counts as a failure to read the file and names it, while broken JSON gets
    // its own outer message without the file name. The detail is in the cause either way.
    const std::string over = "failed to read manifest: m.json";
    // In the row that is then broken, the second photo is cut off in the middle, yet the limit is
    // what gets reported. The cause says `1 photo` in the singular. A limit of 0 is a real limit
    // and still admits an empty list.
    const Case cases[] = {
        {"at the limit", head + R"(["","x"],["","y"]]})", 2, 2, "", ""},
        {"one over it", head + R"(["","x"],["","y"],["","z"]]})", 2, 0, over,
         "the manifest lists more than 2 photos"},
        {"one over it, then broken", head + R"(["","x"],{"id":)", 1, 0, over,
         "the manifest lists more than 1 photo"},
        {"the array form", "[1," + kMinimalSettings + R"(,[["","x"],["","y"]]])", 1, 0, over,
         "the manifest lists more than 1 photo"},
        {"broken within the limit", head + R"(["",1]]})", 2, 0, "invalid manifest JSON",
         "invalid type: integer `1`, expected path string at line 1 column " +
             std::to_string(head.size() + 5)},
        {"no photos at a limit of none", head + "]}", 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expected<Manifest> m = read_manifest_text(c.json, "m.json", c.limit);
        if (c.message.empty()) {
            ASSERT_TRUE(m) << m.error().joined();
            EXPECT_EQ(m->photos.size(), c.photos);
        } else {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().message, c.message);
            // Comparing the whole vector also checks that there is exactly one cause.
            EXPECT_EQ(m.error().causes, std::vector<std::string>{c.cause});
        }
    }
}

TEST(ManifestReaderDocument, SkipsDeeplyNestedUnknownValue) {
    const std::size_t depth = 1000000;
    // Unlike the unclosed row among the failures, these brackets balance, so the reader must come
    // back out at the right level to find the fields that follow.
    Expected<Manifest> m = read_manifest("{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') +
                                         ",\"version\":1,\"settings\":" + kMinimalSettings +
                                         ",\"photos\":[]}");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->version, 1u);
}

}  // namespace
}  // namespace kestrine
