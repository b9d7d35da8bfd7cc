/*
 * Turns file names into item ids that are portable and distinct, and finds the extension of a
 * path. The tests feed names through a small list that remembers the ids given so far, since a
 * repeat is recognised only against those. Names are cleaned first and numbered second, so
 * different names can meet in one id and are then told apart by a suffix.
 */
#include "transfer/item_id.hpp"
#include "transfer/ordered_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tessaport {
namespace {

// Builds an item list the way the sending side does: one id per name, in order.
class ItemList {
public:
    std::string add(const std::string& name, std::int64_t size = 0)
    {
        // The id is checked against those already in the list and stored right after, so the next
        // add sees it. Storing under an id that exists replaces its size.
        auto id = makeItemId(name, [this](const std::string& taken) { return sizes.contains(taken); });
        sizes.set(id, size);
        return id;
    }

    OrderedMap<std::int64_t> sizes;
};

struct SanitiseCase {
    std::string name;
    std::string id;
};

// GoogleTest finds this by argument type and shows the name in failures instead of the raw bytes
// of the struct.
void PrintTo(const SanitiseCase& given, std::ostream* out)
{
    *out << given.name;
}

class SanitisedName : public testing::TestWithParam<SanitiseCase> {};

TEST_P(SanitisedName, BecomesPortableId)
{
    // A fresh list for each name, so no suffix can hide what cleaning did.
    ItemList list;
    EXPECT_EQ(list.add(GetParam().name), GetParam().id);
}

// A backslash separates folders on Windows only.
#ifdef _WIN32
const SanitiseCase backslashName{"dir\\x.txt", "dir/x.txt"};
#else
const SanitiseCase backslashName{"dir\\x.txt", "dir_x.txt"};
#endif

// ".tessaport" gets an underscore only at the end of the whole name, not on a folder. Replacement
// goes byte by byte: the three bytes of the surrogate become three U+FFFD, not one.
INSTANTIATE_TEST_SUITE_P(
    ItemId, SanitisedName,
    testing::Values(
        SanitiseCase{"a:b?.txt", "a_b_.txt"}, SanitiseCase{"x*\"<>|.bin", "x_____.bin"},
        SanitiseCase{"Photos/2020/a.jpg", "Photos/2020/a.jpg"}, SanitiseCase{"a.txt.tessaport", "a.txt.tessaport_"},
        SanitiseCase{"x.tessaport/a.txt", "x.tessaport/a.txt"}, SanitiseCase{"ä ö €.txt", "ä ö €.txt"}, backslashName,
        // Names from old disks and archives: each byte outside a valid UTF-8 sequence
        // becomes U+FFFD (a stray byte, a cut sequence, an overlong form, a surrogate).
        SanitiseCase{"bad\xffname.txt", "bad\uFFFDname.txt"}, SanitiseCase{"dir\xe4/caf\xc3", "dir\uFFFD/caf\uFFFD"},
        SanitiseCase{"\xc0\xaf.txt", "\uFFFD\uFFFD.txt"}, SanitiseCase{"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"}));

struct RepeatCase {
    std::string name;
    // Their number is also how often the name is added.
    std::vector<std::string> ids;
};

void PrintTo(const RepeatCase& given, std::ostream* out)
{
    *out << given.name << " x" << given.ids.size();
}

class RepeatedName : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedName, GetsNumberedBeforeItsExtension)
{
    ItemList list;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < GetParam().ids.size(); ++i) {
        ids.push_back(list.add(GetParam().name));
    }
    EXPECT_EQ(ids, GetParam().ids);
}

// The number goes before the last extension only, hence "archive.tar-1.gz". A leading dot or a dot
// in a folder name starts no extension, so ".profile" and "dir.v2/notes" get it at the end.
INSTANTIATE_TEST_SUITE_P(ItemId, RepeatedName,
                         testing::Values(RepeatCase{"report.pdf", {"report.pdf", "report-1.pdf", "report-2.pdf"}},
                                         RepeatCase{".profile", {".profile", ".profile-1"}},
                                         RepeatCase{"notes", {"notes", "notes-1"}},
                                         RepeatCase{"archive.tar.gz", {"archive.tar.gz", "archive.tar-1.gz"}},
                                         RepeatCase{"Photos/2020/a.jpg", {"Photos/2020/a.jpg", "Photos/2020/a-1.jpg"}},
                                         RepeatCase{"dir.v2/notes", {"dir.v2/notes", "dir.v2/notes-1"}},
                                         RepeatCase{"a:b.txt", {"a_b.txt", "a_b-1.txt"}},
                                         RepeatCase{"bad\xffname.txt", {"bad\uFFFDname.txt", "bad\uFFFDname-1.txt"}}));

// All three names clean to the same id, the last being that id already, so the order of adding
// decides the suffix.
TEST(ItemId, NamesThatDifferOnlyInBytesThatAreNotUtf8StayApart)
{
    ItemList list;
    EXPECT_EQ(list.add("bad\xfename.txt"), "bad\uFFFDname.txt");
    EXPECT_EQ(list.add("bad\xffname.txt"), "bad\uFFFDname-1.txt");
    EXPECT_EQ(list.add("bad\uFFFDname.txt"), "bad\uFFFDname-2.txt");
}

TEST(ItemId, PastOneHundredRepeatsTheLastSuffixIsTakenUnchecked)
{
    ItemList list;
    std::vector<std::string> ids;
    // The size carries the number of the add, which shows later whose entry was kept.
    for (std::int64_t i = 1; i <= 102; ++i) {
        ids.push_back(list.add("same.txt", i));
    }
    EXPECT_EQ(ids[0], "same.txt");
    EXPECT_EQ(ids[99], "same-99.txt");
    EXPECT_EQ(ids[100], "same-100.txt");
    // The plain name and the suffixes 1 to 100 make 101 ids. The 102nd add gets the last suffix
    // again although it is taken.
    EXPECT_EQ(ids[101], "same-100.txt");
    // The 102nd takes the 101st's place in the list.
    ASSERT_EQ(list.sizes.size(), 101u);
    EXPECT_EQ(*list.sizes.find("same-100.txt"), 102);
}

struct ExtensionCase {
    std::string path;
    std::string extension;
};

void PrintTo(const ExtensionCase& given, std::ostream* out)
{
    *out << '"' << given.path << '"';
}

class PathExtension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(PathExtension, ComesFromTheLastComponentOnly)
{
    EXPECT_EQ(pathExtension(GetParam().path), GetParam().extension);
}

// The extension starts at the last dot of the last component, unless that dot leads the name. So
// "a.." gives "." and "x/.a.b" gives ".b", while ".." and "dir.v2/.hidden" give nothing.
INSTANTIATE_TEST_SUITE_P(ItemId, PathExtension,
                         testing::Values(ExtensionCase{"a.jpg", ".jpg"}, ExtensionCase{"archive.tar.gz", ".gz"},
                                         ExtensionCase{"a.", "."}, ExtensionCase{"notes", ""},
                                         ExtensionCase{".profile", ""}, ExtensionCase{".tessaport_text", ""},
                                         ExtensionCase{"..", ""}, ExtensionCase{"a/..", ""}, ExtensionCase{"a..", "."},
                                         ExtensionCase{"x/.a.b", ".b"}, ExtensionCase{"dir.v2/notes", ""},
                                         ExtensionCase{"dir.v2/.hidden", ""},
                                         ExtensionCase{"/home/u/Downloads/x.bin", ".bin"}, ExtensionCase{"", ""}));

} // namespace
} // namespace tessaport
