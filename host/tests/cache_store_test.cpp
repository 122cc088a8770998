// The analysis cache on disk: kinds and keys, atomic and durable writes,
// listings that see only entry files, statistics, delete and clear, and
// entries that stay whole when the writer is killed at any moment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>

#include "stores/cache_store.hpp"
#include "store_test_support.hpp"

namespace parsolet {
namespace {

namespace fs = std::filesystem;
using testing_support::file_content;
using testing_support::put_file;
using testing_support::TemporaryFolder;

// 64 copies of one character: the length a key must have, and a valid key when the character is a
// hexadecimal digit.
std::string key_of(char digit) { return std::string(64, digit); }

// Gives each test its own temporary folder and a store that looks up its data folder there. The
// fixture itself does not create the data folder, so a test sees the very first state of a store.
class CacheStoreTest : public testing::Test {
protected:
    fs::path data_folder() const { return temporary_.path() / "app.parsolet.windows"; }
    // Spelled out here and not asked from the store, so the tests also pin the layout on disk:
    // data folder, AnalysisCache, kind, then the key with .json.
    fs::path kind_folder(const std::string& kind) const { return data_folder() / "AnalysisCache" / kind; }
    fs::path entry(const std::string& kind, const std::string& key) const { return kind_folder(kind) / (key + ".json"); }

    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    void write(const std::string& kind, const std::string& key, const std::string& json) {
        auto written = store_.write(kind, key, json);
        ASSERT_TRUE(written.ok()) << written.error();
    }
    // Uses EXPECT because ASSERT cannot return from a function with a result. An error and a
    // missing entry both give nullopt, but the error also fails the test.
    std::optional<std::string> read(const std::string& kind, const std::string& key) {
        auto text = store_.read(kind, key);
        EXPECT_TRUE(text.ok()) << text.error();
        return text.ok() ? *text : std::nullopt;
    }
    std::vector<std::string> sorted(Outcome<std::vector<std::string>> items) {
        EXPECT_TRUE(items.ok()) << items.error();
        if (!items.ok()) return {};
        std::sort(items->begin(), items->end());
        return *items;
    }

    TemporaryFolder temporary_;
    // Declared after temporary_, because the captured lookup reads that member's path and must not
    // outlive it.
    CacheStore store_{[this] { return Outcome<fs::path>(data_folder()); }};
};

// --- kinds and keys are checked before any file is touched -------------------

struct BadArgumentCase {
    const char* name;
    std::string kind;
    std::string key;
    const char* error;
};

class CacheArguments : public CacheStoreTest, public testing::WithParamInterface<BadArgumentCase> {};

TEST_P(CacheArguments, AreRejectedBeforeAnyFileIsTouched) {
    const BadArgumentCase& c = GetParam();
    // Generic because the commands return outcomes of different types; the ASSERT inside leaves
    // only the lambda, so the other commands are still checked.
    const auto expect_rejected = [&](const auto& outcome, const char* command) {
        ASSERT_FALSE(outcome.ok()) << command;
        EXPECT_EQ(outcome.error(), c.error) << command;
    };
    expect_rejected(store_.read(c.kind, c.key), "read");
    expect_rejected(store_.write(c.kind, c.key, "{}"), "write");
    expect_rejected(store_.remove(c.kind, c.key), "delete");
    // keys and list take no key, so they can refuse only the cases with a bad kind. The
    // std::string makes this a comparison of texts and not of pointers.
    if (std::string(c.error) == kBadCacheKind) {
        expect_rejected(store_.keys(c.kind), "keys");
        expect_rejected(store_.list(c.kind), "list");
    }
    EXPECT_FALSE(fs::exists(data_folder())) << "a file was touched";
}

// Several keys have the right length so that only the digit check can refuse them: ../ and 61
// letters make 64, and so do 32 bytes C3 with 32 bytes A9. KindCheckedFirst has both arguments
// wrong and expects the kind's error. The NUL is appended as a std::string, since a plain literal
// would end at it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheArguments,
    testing::Values(
        BadArgumentCase{"KindInCapitals", "Sentences", key_of('a'), kBadCacheKind},
        BadArgumentCase{"KindSingular", "sentence", key_of('a'), kBadCacheKind},
        BadArgumentCase{"KindEmpty", "", key_of('a'), kBadCacheKind},
        BadArgumentCase{"KindWithPath", "sentences/..", key_of('a'), kBadCacheKind},
        BadArgumentCase{"KindCheckedFirst", "words", "nothex", kBadCacheKind},
        BadArgumentCase{"KeyOf63Digits", "sentences", std::string(63, 'a'), kBadCacheKey},
        BadArgumentCase{"KeyOf65Digits", "selections", std::string(65, 'a'), kBadCacheKey},
        BadArgumentCase{"KeyEmpty", "sentences", "", kBadCacheKey},
        BadArgumentCase{"KeyWithG", "sentences", std::string(63, 'a') + "g", kBadCacheKey},
        BadArgumentCase{"KeyWithPath", "sentences", "../" + std::string(61, 'a'), kBadCacheKey},
        BadArgumentCase{"KeyWithNul", "sentences", std::string(63, 'a') + std::string(1, '\0'), kBadCacheKey},
        BadArgumentCase{"KeyOf64NonAsciiBytes", "sentences", std::string(32, '\xc3') + std::string(32, '\xa9'),
                        kBadCacheKey}),
    [](const testing::TestParamInfo<BadArgumentCase>& info) { return std::string(info.param.name); });

TEST_F(CacheStoreTest, MixedCaseKeysAreAcceptedAndUsedAsGiven) {
    const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    write("sentences", upper, "upper");
    EXPECT_TRUE(fs::exists(entry("sentences", upper)));
    EXPECT_EQ(read("sentences", upper), "upper");
    // Case-sensitive file names: the lower-case key is another entry.
    EXPECT_EQ(read("sentences", lower), std::nullopt);
    // One key, in the case it was written in: the store does not fold it to lower case.
    EXPECT_EQ(sorted(store_.keys("sentences")), std::vector<std::string>{upper});
}

// --- reading and writing ------------------------------------------------------

TEST_F(CacheStoreTest, WritingTheSameKeyTwiceLeavesTheSecondTextAndNoTemporaryFile) {
    write("sentences", key_of('a'), R"({"text":"first"})");
    write("sentences", key_of('a'), R"({"text":"second"})");
    EXPECT_EQ(read("sentences", key_of('a')), R"({"text":"second"})");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(kind_folder("sentences"))) names.push_back(item.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{key_of('a') + ".json"});
}

TEST_F(CacheStoreTest, EntriesAreStoredByteForByteWithoutParsing) {
    // An empty text, cut-off JSON and control characters must survive unchanged; the 300000 bytes
    // would show a read or write that stops part way.
    const std::vector<std::string> texts = {"x", "", "{\"a\":", "中文 \xf0\x9f\x98\x80 \r\n\t",
                                            std::string(300000, 'z')};
    for (const std::string& text : texts) {
        write("selections", key_of('b'), text);
        EXPECT_EQ(file_content(entry("selections", key_of('b'))), text);
        // The explicit optional keeps an empty text apart from a missing entry: for "" the store
        // must return a value, not nullopt.
        EXPECT_EQ(read("selections", key_of('b')), std::optional<std::string>(text));
    }
}

TEST_F(CacheStoreTest, NothingWrittenYetReadsAsNullAndListsAsEmpty) {
    EXPECT_EQ(read("sentences", key_of('c')), std::nullopt);
    // The kind folders do not exist yet; a listing treats that as empty and not as an error.
    EXPECT_EQ(sorted(store_.keys("sentences")), std::vector<std::string>{});
    EXPECT_EQ(sorted(store_.list("selections")), std::vector<std::string>{});
    auto stats = store_.stats();
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->sentences, 0u);
    EXPECT_EQ(stats->bytes, 0u);
}

TEST_F(CacheStoreTest, TheTwoKindsAreIndependent) {
    write("sentences", key_of('d'), "sentence");
    write("selections", key_of('d'), "selection");
    EXPECT_EQ(read("sentences", key_of('d')), "sentence");
    EXPECT_EQ(read("selections", key_of('d')), "selection");
    ASSERT_TRUE(store_.remove("sentences", key_of('d')).ok());
    EXPECT_EQ(read("sentences", key_of('d')), std::nullopt);
    EXPECT_EQ(read("selections", key_of('d')), "selection");
}

TEST_F(CacheStoreTest, ContentThatIsNotUtf8IsAnErrorForReadAndSkippedByList) {
    write("sentences", key_of('1'), "good");
    put_file(entry("sentences", key_of('2')), "bad \xff\xfe");
    auto text = store_.read("sentences", key_of('2'));
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.error().find("not valid UTF-8"), std::string::npos) << text.error();
    EXPECT_EQ(sorted(store_.list("sentences")), std::vector<std::string>{"good"});
    // keys still names the damaged entry, so for the same folder keys may return more items than
    // list.
    EXPECT_EQ(sorted(store_.keys("sentences")), (std::vector<std::string>{key_of('1'), key_of('2')}));
}

// --- listings see entry files only --------------------------------------------

TEST_F(CacheStoreTest, ListingsAndStatisticsSeeOnlyEntryFiles) {
    write("sentences", key_of('1'), "one");
    write("sentences", key_of('2'), "two");
    // The files put here bypass the store. Only a regular file whose extension is exactly .json
    // may count, which leaves the two entries written above.
    const fs::path folder = kind_folder("sentences");
    put_file(folder / (key_of('3') + ".json.tmp"), "left over from a crash");
    put_file(folder / (key_of('4') + ".JSON"), "capital extension");
    put_file(folder / (key_of('5') + ".txt"), "another extension");
    put_file(folder / ".json", "hidden name, no extension");
    put_file(folder / "notes", "no extension");
    fs::create_directories(folder / (key_of('6') + ".json"));  // a folder is not an entry

    EXPECT_EQ(sorted(store_.keys("sentences")), (std::vector<std::string>{key_of('1'), key_of('2')}));
    EXPECT_EQ(sorted(store_.list("sentences")), (std::vector<std::string>{"one", "two"}));
    auto stats = store_.stats();
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->sentences, 2u);
    EXPECT_EQ(stats->bytes, 6u);
}

TEST_F(CacheStoreTest, KeysAreFileNamesWithoutCheckingThatTheyAreKeys) {
    // read would refuse this name with kBadCacheKey, as it is not 64 hexadecimal digits; the
    // listings do not apply that check.
    put_file(kind_folder("selections") / "not-a-key.json", "text");
    EXPECT_EQ(sorted(store_.keys("selections")), std::vector<std::string>{"not-a-key"});
    EXPECT_EQ(sorted(store_.list("selections")), std::vector<std::string>{"text"});
}

TEST_F(CacheStoreTest, StatisticsCountSentencesAndBytesOfBothKinds) {
    const char sentence_keys[] = {'1', '2', '3'};
    for (char k : sentence_keys) write("sentences", key_of(k), std::string(100, 's'));
    for (char k : {'4', '5'}) write("selections", key_of(k), std::string(50, 'p'));
    auto stats = store_.stats();
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->sentences, 3u);
    // 3 sentences of 100 bytes and 2 selections of 50 give 400; the selections count in bytes but
    // not in the sentences number.
    EXPECT_EQ(stats->bytes, 400u);
}

// --- delete and clear -------------------------------------------------------------

TEST_F(CacheStoreTest, DeleteRemovesTheEntryAndAMissingEntryIsNoError) {
    write("selections", key_of('e'), "entry");
    ::chmod(entry("selections", key_of('e')).c_str(), 0444);  // read-only is deleted too
    // The first round deletes the file and the second finds none; both must succeed.
    for (int round = 0; round < 2; ++round) {
        auto removed = store_.remove("selections", key_of('e'));
        ASSERT_TRUE(removed.ok()) << "round " << round << ": " << removed.error();
        EXPECT_FALSE(fs::exists(entry("selections", key_of('e'))));
    }
    EXPECT_TRUE(store_.remove("sentences", key_of('f')).ok()) << "kind folder never created";
}

TEST_F(CacheStoreTest, ClearRemovesBothKindFoldersAndWritingWorksAfterwards) {
    EXPECT_TRUE(store_.clear().ok()) << "nothing to clear is no error";
    write("sentences", key_of('1'), "one");
    write("selections", key_of('2'), "two");
    // The listings do not show this file, but clear must take it along, or the folder could not be
    // removed.
    put_file(kind_folder("sentences") / (key_of('3') + ".json.tmp"), "left over");
    auto cleared = store_.clear();
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_FALSE(fs::exists(kind_folder("sentences")));
    EXPECT_FALSE(fs::exists(kind_folder("selections")));
    // Only the kind folders go; the folder above them stays, and the next write must make its kind
    // folder again.
    EXPECT_TRUE(fs::is_directory(data_folder() / "AnalysisCache"));
    auto stats = store_.stats();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->sentences, 0u);
    EXPECT_EQ(stats->bytes, 0u);
    write("sentences", key_of('1'), "again");
    EXPECT_EQ(read("sentences", key_of('1')), "again");
}

// --- failures are reported, and never leave a partial entry ------------------------

TEST_F(CacheStoreTest, AFailedWriteLeavesTheOldEntryWhole) {
    write("sentences", key_of('a'), "old");
    // The temporary file cannot be created: a folder stands in its place.
    fs::create_directories(kind_folder("sentences") / (key_of('a') + ".json.tmp"));
    // The new text goes to the .json.tmp name first. With a folder there the write ends before the
    // entry itself is touched, so the old text remains.
    auto written = store_.write("sentences", key_of('a'), "new");
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find(".json.tmp"), std::string::npos) << written.error();
    EXPECT_EQ(read("sentences", key_of('a')), "old");
}

TEST_F(CacheStoreTest, AFailedRenameKeepsTheTemporaryFileAndReportsTheError) {
    // The entry's name is taken by a folder that is not empty.
    put_file(entry("sentences", key_of('b')) / "inside", "x");
    auto written = store_.write("sentences", key_of('b'), "new");
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("cannot replace"), std::string::npos) << written.error();
    // The temporary file holds the whole new text, which shows that the failure came at the rename
    // and not during writing.
    EXPECT_EQ(file_content(kind_folder("sentences") / (key_of('b') + ".json.tmp")), "new");
    EXPECT_FALSE(store_.read("sentences", key_of('b')).ok()) << "a folder is not an entry to read";
    EXPECT_FALSE(store_.remove("sentences", key_of('b')).ok()) << "nor one to delete";
}

TEST_F(CacheStoreTest, APipeInPlaceOfAnEntryIsAnErrorNotAWait) {
    fs::create_directories(kind_folder("sentences"));
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a store
    // that opened entries plainly would hang this test.
    ASSERT_EQ(::mkfifo(entry("sentences", key_of('d')).c_str(), 0600), 0);
    auto text = store_.read("sentences", key_of('d'));
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.error().find("not a regular file"), std::string::npos) << text.error();
    EXPECT_EQ(sorted(store_.list("sentences")), std::vector<std::string>{});
}

TEST_F(CacheStoreTest, AKindFolderThatIsAFileIsAnErrorForEntriesAndEmptyForListings) {
    put_file(kind_folder("selections"), "not a folder");
    EXPECT_FALSE(store_.write("selections", key_of('c'), "x").ok());
    // A file in the folder's place is different from a missing folder: here read must fail, where
    // a missing folder gives nullopt.
    EXPECT_FALSE(store_.read("selections", key_of('c')).ok());
    EXPECT_EQ(sorted(store_.keys("selections")), std::vector<std::string>{});
    EXPECT_EQ(sorted(store_.list("selections")), std::vector<std::string>{});
}

TEST(CacheStorePathError, EveryCommandRejectsWithThePathErrorAfterCheckingItsArguments) {
    CacheStore store([] { return Outcome<fs::path>(fail("no data folder here")); });
    const std::string key = key_of('a');
    EXPECT_EQ(store.read("sentences", key).error(), "no data folder here");
    EXPECT_EQ(store.write("sentences", key, "x").error(), "no data folder here");
    EXPECT_EQ(store.remove("sentences", key).error(), "no data folder here");
    EXPECT_EQ(store.keys("sentences").error(), "no data folder here");
    EXPECT_EQ(store.list("selections").error(), "no data folder here");
    EXPECT_EQ(store.stats().error(), "no data folder here");
    EXPECT_EQ(store.clear().error(), "no data folder here");
    // The lookup still fails here, yet the argument errors come back, so a bad argument takes
    // precedence over the path error.
    EXPECT_EQ(store.read("sentences", "short").error(), kBadCacheKey);
    EXPECT_EQ(store.keys("other").error(), kBadCacheKind);
}

// --- where the data folder is -----------------------------------------------------

struct DataFolderCase {
    const char* name;
    // The only variables the lookup sees; a name not listed counts as unset, and the process's own
    // environment plays no part.
    std::map<std::string, std::string> environment;
    const char* folder;  // null: a path error
};

class DataFolder : public testing::TestWithParam<DataFolderCase> {};

TEST_P(DataFolder, FollowsTheDesktopsDataFolder) {
    const DataFolderCase& c = GetParam();
    // Returns a pointer into the case's own map, which lives beyond the call; null means unset, as
    // with getenv.
    auto folder = application_data_folder("app.parsolet.windows", [&](const char* name) -> const char* {
        auto found = c.environment.find(name);
        return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    if (c.folder) {
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(folder->string(), c.folder);
    } else {
        ASSERT_FALSE(folder.ok());
        EXPECT_FALSE(folder.error().empty());
    }
}

// An empty or relative XDG_DATA_HOME is passed over for HOME with .local/share. A relative HOME
// has nothing to fall back on and is an error, just as no HOME is.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolder,
    testing::Values(
        DataFolderCase{"DataHome", {{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/d/app.parsolet.windows"},
        DataFolderCase{"HomeDefault", {{"HOME", "/h"}}, "/h/.local/share/app.parsolet.windows"},
        DataFolderCase{"EmptyDataHome", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/app.parsolet.windows"},
        DataFolderCase{"RelativeDataHome", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
                       "/h/.local/share/app.parsolet.windows"},
        DataFolderCase{"NoHome", {}, nullptr}, DataFolderCase{"RelativeHome", {{"HOME", "h"}}, nullptr}),
    [](const testing::TestParamInfo<DataFolderCase>& info) { return std::string(info.param.name); });

// --- crash safety ------------------------------------------------------------------

// Texts of very different sizes, each recognisable as a whole.
std::vector<std::string> crash_texts() {
    std::vector<std::string> texts;
    const std::size_t sizes[] = {1, 700, 4096, 65537, 400000};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string text = "[" + std::to_string(i) + "]";
        // Text 1 is [1], then 700 times b, then the five-character end mark: 708 bytes. The number
        // in front and the mark at the end make a cut or mixed text differ from each whole one.
        text.resize(sizes[i] + 3, static_cast<char>('a' + i));
        text += "<end>";
        texts.push_back(std::move(text));
    }
    return texts;
}

// Writes entries forever; tells the parent through `ready` once the first
// pass is done. Never returns.
[[noreturn]] void write_until_killed(const CacheStore& store, const std::vector<std::string>& keys,
                                     const std::vector<std::string>& texts, int ready, unsigned seed) {
    std::mt19937 random(seed);
    for (bool first = true;; first = false) {
        for (const std::string& key : keys) {
            // _exit ends the child without running the exit handlers or flushing the stdio buffers
            // it copied from the parent; the codes 3 and 4 show up in the parent's status message.
            if (!store.write("sentences", key, texts[random() % texts.size()]).ok()) ::_exit(3);
        }
        if (first) {
            char byte = 1;
            // One byte after the first pass tells the parent that each key has an entry, so a
            // missing entry later cannot be blamed on an early kill.
            if (::write(ready, &byte, 1) != 1) ::_exit(4);
            ::close(ready);
        }
    }
}

TEST_F(CacheStoreTest, EntriesStayWholeWhenTheWriterIsKilledAtAnyMoment) {
    const std::vector<std::string> texts = crash_texts();
    const std::vector<std::string> keys = {key_of('1'), key_of('2'), key_of('3')};
    const std::set<std::string> allowed(texts.begin(), texts.end());
    // A fixed seed repeats the same child seeds and delays on each run; the exact moment of the
    // kill still varies with scheduling.
    std::mt19937 random(20261213);
    constexpr int kRounds = 25;

    for (int round = 0; round < kRounds; ++round) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const unsigned seed = static_cast<unsigned>(random());
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            // Never returns, so the child cannot run on into the parent's part of the loop or the
            // test's clean-up.
            write_until_killed(store_, keys, texts, pipe_ends[1], seed);
        }
        ::close(pipe_ends[1]);
        char byte = 0;
        // Blocks until the first pass is done. The parent has closed its own write end, so a child
        // that ends early makes read return 0 instead of waiting forever.
        ssize_t got = ::read(pipe_ends[0], &byte, 1);
        ::close(pipe_ends[0]);
        // A random moment inside the writing loop; never asserted on.
        ::usleep(static_cast<useconds_t>(random() % 30000));
        ::kill(child, SIGKILL);
        // The child's id stays reserved until waitpid, so the signal above cannot hit another
        // process even if the child had already ended. Collecting it before the checks below
        // leaves no child behind when one fails.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(got, 1) << "round " << round << ": the writer failed before its first pass";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "round " << round << ": the writer ended by itself (status " << status << ")";

        for (const std::string& key : keys) {
            // The parent reads with its own store after the child is gone. The folder is kept
            // between rounds, so later writers start among the temporary files of earlier kills.
            auto text = store_.read("sentences", key);
            ASSERT_TRUE(text.ok()) << text.error();
            ASSERT_TRUE(text->has_value()) << "round " << round << ": entry missing";
            ASSERT_TRUE(allowed.count(**text)) << "round " << round << ": entry " << key << " holds "
                                               << (*text)->size() << " bytes that were never written whole";
        }
    }
    // Whatever temporary files the kills left are ignored, and writing goes on.
    EXPECT_EQ(sorted(store_.keys("sentences")), (std::vector<std::string>{keys[0], keys[1], keys[2]}));
    // A kill may have left keys[0] with a .json.tmp; the write must replace it and not stop at it.
    write("sentences", keys[0], "after");
    EXPECT_EQ(read("sentences", keys[0]), "after");
}

}  // namespace
}  // namespace parsolet
