// The device identity: the machine id as read, the one-way device id, the
// fixed members of `device_info`, and the helpers beneath them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

#include "stores/device_identity.hpp"
#include "stores/text.hpp"
#include "store_test_support.hpp"

namespace parsolet {
namespace {

namespace fs = std::filesystem;
using testing_support::put_file;
using testing_support::TemporaryFolder;

// --- reading the machine id ------------------------------------------------------

struct MachineIdCase {
    const char* name;
    std::string content;
    // The id exactly as the reader must return it; nullopt means the content is refused, which
    // differs from an empty string.
    std::optional<std::string> expected;
};

class MachineId : public testing::TestWithParam<MachineIdCase> {};

// The bytes go to a fresh file unchanged and the optional is compared whole, so a refusal cannot
// pass for an id, nor a slightly altered id for the right one.
TEST_P(MachineId, IsUsedAsReadOrRefused) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "machine-id";
    put_file(file, GetParam().content);
    EXPECT_EQ(read_machine_id(file), GetParam().expected);
}

// Exactly one closing line feed is dropped: "abc\n\n" gives "abc\n", and in the "\r\n" case the
// carriage return stays. The cases with a NUL pass an explicit length, because a plain literal
// would end at the NUL: "abc\0" would become "abc", which is accepted. The 5000-byte case shows
// that there is a size limit, but not where it lies.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineId,
    testing::Values(
        MachineIdCase{"Usual", "0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        MachineIdCase{"WithoutLineFeed", "abc", "abc"},
        MachineIdCase{"OnlyTheLastLineFeedIsTheFormats", "abc\n\n", "abc\n"},
        MachineIdCase{"NoTrimmingOrCaseChange", " {ABC-def} \r\n", " {ABC-def} \r"},
        MachineIdCase{"Empty", "", std::nullopt},
        MachineIdCase{"OnlyALineFeed", "\n", std::nullopt},
        MachineIdCase{"EmbeddedNul", std::string("ab\0c\n", 5), std::nullopt},
        MachineIdCase{"TrailingNul", std::string("abc\0", 4), std::nullopt},
        MachineIdCase{"NotUtf8", "ab\xff\n", std::nullopt},
        MachineIdCase{"TruncatedUtf8", "ab\xe4\xb8\n", std::nullopt},
        MachineIdCase{"Utf8", "\xe4\xb8\xad\n", "\xe4\xb8\xad"},
        MachineIdCase{"FarTooLarge", std::string(5000, 'a'), std::nullopt}),
    [](const testing::TestParamInfo<MachineIdCase>& info) { return std::string(info.param.name); });

TEST(MachineIdFile, ThatCannotBeReadGivesNothing) {
    TemporaryFolder folder;
    EXPECT_EQ(read_machine_id(folder.path() / "missing"), std::nullopt);
    EXPECT_EQ(read_machine_id(folder.path()), std::nullopt) << "a folder";
    // No process has the pipe open for writing, so an ordinary blocking open for reading would
    // wait forever and hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_machine_id(folder.path() / "pipe"), std::nullopt) << "a pipe, read without waiting";
}

// --- the device id ------------------------------------------------------------------

TEST(DeviceId, IsTheDigestOfTheFixedLabelAndTheMachineId) {
    TemporaryFolder folder;
    // Written without a line feed. The `device_info` test below stores "abc\n" and expects the
    // same digest, so the line feed never enters the hash.
    put_file(folder.path() / "id", "abc");
    // Pinned: the service recognises a computer by this id, so neither the
    // label nor the derivation may ever change. (SHA-256 of
    // "parsolet-device-v1\nlinux\nabc".)
    EXPECT_EQ(derive_device_id({folder.path() / "id"}),
              "53c9f082a740d172bbd04dad6fc3bcd258fc237f5a76d5a530960cd6a2383c94");
    // The literal above pins the value and this line pins the recipe, the label directly followed
    // by the id. A changed label would still pass here, since both sides use `kDeviceIdLabel`;
    // only the literal catches it.
    EXPECT_EQ(derive_device_id({folder.path() / "id"}), sha256_hex(std::string(kDeviceIdLabel) + "abc"));
}

// The ids differ by one letter, by case, by a trailing space or by braces. Any trimming or case
// folding before hashing would make two of them collide.
TEST(DeviceId, AnyChangeOfTheMachineIdChangesTheWholeId) {
    TemporaryFolder folder;
    const std::vector<std::string> ids = {"abc", "abd", "ABC", "abc ", "{abc}"};
    std::set<std::string> seen;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const fs::path file = folder.path() / std::to_string(i);
        put_file(file, ids[i] + "\n");
        auto id = derive_device_id({file});
        // Has to be an ASSERT: the lines below dereference the optional.
        ASSERT_TRUE(id.has_value()) << ids[i];
        // A SHA-256 digest has 32 bytes, hence 64 lower-case hex digits. `regex_match` must cover
        // the whole string, so a prefix or a line feed would fail.
        EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{64}"))) << *id;
        // `insert` reports false in `second` when the digest is already in the set, that is, when
        // an earlier id produced it.
        EXPECT_TRUE(seen.insert(*id).second) << "same id for " << ids[i];
    }
}

struct SourcesCase {
    const char* name;
    std::optional<std::string> first;   // nullopt: the file does not exist
    std::optional<std::string> second;
    // Given without the line feed that the file holds; nullopt means that no device id can be
    // derived.
    std::optional<std::string> used;    // the machine id the device id comes from
};

class DeviceIdSources : public testing::TestWithParam<SourcesCase> {};

TEST_P(DeviceIdSources, FallBackToTheSecondFileWhenTheFirstGivesNothing) {
    const SourcesCase& c = GetParam();
    TemporaryFolder folder;
    const fs::path first = folder.path() / "etc-machine-id", second = folder.path() / "dbus-machine-id";
    // An absent value leaves the file uncreated, while an empty string creates an empty file. Both
    // must lead to the second file, but by different paths.
    if (c.first) put_file(first, *c.first);
    if (c.second) put_file(second, *c.second);
    // The order of the list is the order of preference.
    auto id = derive_device_id({first, second});
    if (!c.used) {
        EXPECT_EQ(id, std::nullopt);
    } else {
        EXPECT_EQ(id, sha256_hex(std::string(kDeviceIdLabel) + *c.used));
    }
}

// FirstWins shows that a usable first file settles the id, with nothing of the second mixed in. An
// empty or invalid first file counts like a missing one, and two unusable files give no id rather
// than a digest of the label alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIdSources,
    testing::Values(SourcesCase{"FirstWins", "one\n", "two\n", "one"},
                    SourcesCase{"FirstMissing", std::nullopt, "two\n", "two"},
                    SourcesCase{"FirstEmpty", "", "two\n", "two"},
                    SourcesCase{"FirstInvalid", "o\xffne\n", "two\n", "two"},
                    SourcesCase{"BothMissing", std::nullopt, std::nullopt, std::nullopt},
                    SourcesCase{"BothUnusable", "\n", std::string("t\0o", 3), std::nullopt}),
    [](const testing::TestParamInfo<SourcesCase>& info) { return std::string(info.param.name); });

// --- device_info ------------------------------------------------------------------

TEST(DeviceInfo, AnswersTheBuildsConstantsAndTheId) {
    TemporaryFolder folder;
    put_file(folder.path() / "id", "abc\n");
    const nlohmann::json info = device_info("1.0.1", {folder.path() / "id"});
    // The whole object is compared, so an additional member fails the test just as a missing one
    // does.
    EXPECT_EQ(info, (nlohmann::json{{"os", "linux"},
                                    {"arch", build_architecture()},
                                    {"version", "1.0.1"},
                                    {"deviceId", "53c9f082a740d172bbd04dad6fc3bcd258fc237f5a76d5a530960cd6a2383c94"}}));
    const nlohmann::json without = device_info("1.0.1", {folder.path() / "missing"});
    // The member stays present as JSON null when no machine id is found; `at` would throw if it
    // were left out.
    EXPECT_TRUE(without.at("deviceId").is_null());
    EXPECT_EQ(without.at("os"), "linux");
}

TEST(DeviceInfo, OnThisMachineIsStableAcrossCalls) {
    const nlohmann::json first = device_info("1.0.1", default_machine_id_files());
    const nlohmann::json second = device_info("1.0.1", default_machine_id_files());
    EXPECT_EQ(first, second);
    // The machine running the tests may have no usable machine id, so the format is checked only
    // when there is one.
    if (!first.at("deviceId").is_null()) {
        EXPECT_TRUE(std::regex_match(first.at("deviceId").get<std::string>(), std::regex("[0-9a-f]{64}")));
    }
#if defined(__x86_64__)
    EXPECT_STREQ(build_architecture(), "x86_64");
#endif
}

// --- helpers ------------------------------------------------------------------------

TEST(Sha256, MatchesTheStandardsExamples) {
    // FIPS 180-4 examples.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes plus the padding byte and the 8-byte length make 65, one more than a 64-byte
    // block, so this example also covers padding that spills into a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, IsCheckedStrictly) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// C0 AF and E0 80 AF are longer spellings of "/", ED A0 80 would be the surrogate U+D800, and F4
// 90 80 80 would be U+110000, one past the last code point. A NUL is valid UTF-8 here, so
// `read_machine_id` has to refuse it by a check of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    testing::Values(Utf8Case{"Ascii", "plain", true}, Utf8Case{"Empty", "", true},
                    Utf8Case{"TwoThreeFourBytes", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true},
                    Utf8Case{"Nul", std::string("a\0b", 3), true},
                    Utf8Case{"LoneContinuation", "\x80", false}, Utf8Case{"OverlongTwo", "\xc0\xaf", false},
                    Utf8Case{"OverlongThree", "\xe0\x80\xaf", false}, Utf8Case{"Surrogate", "\xed\xa0\x80", false},
                    Utf8Case{"AboveUnicode", "\xf4\x90\x80\x80", false}, Utf8Case{"Truncated", "\xf0\x9f\x98", false},
                    Utf8Case{"BadContinuation", "\xe4\x41\xad", false}, Utf8Case{"Ff", "\xff", false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parsolet
