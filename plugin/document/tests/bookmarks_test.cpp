// Bookmarks built through the host on a small document: groups from bookmark levels, pruning,
// titles and the search by title.
#include <gtest/gtest.h>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/Bookmarks.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Each test starts from a six-page document without bookmarks, opened from a temporary file, with
// m_root the root of its bookmark tree.
class BookmarkFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        TestPdf pdf;
        pdf.pages.resize(6);
        ASSERT_TRUE(writeFile(m_file.path(), pdf.bytes()));
        ASSERT_TRUE(m_doc.Open(PosixPathToWindowsW(m_file.path())));
        m_root = HostBookmarks()->PDDocGetBookmarkRoot(m_doc.GetDoc());
    }
    // A child leading to the page (-1: a web address instead).
    PDBookmark add(PDBookmark parent, const std::string &title, int page) {
        PDBookmark b = HostBookmarks()->PDBookmarkAddNewChild(parent, title.data(), ASInt32(title.size()));
        CAcrobatAction a;
        if (page >= 0) {
            a.SetGoToPage(m_doc.GetDoc(), page, gCoreHFT->ASAtomFromString("Fit"), ASFixedRect{}, 0);
        } else {
            // A URI action has no page, so this bookmark leads nowhere inside the document.
            a.m_doc = m_doc.GetDoc();
            a.m_action = HostActions()->PDActionNew(m_doc.GetDoc(), gCoreHFT->ASAtomFromString("URI"));
        }
        HostBookmarks()->PDBookmarkSetAction(b, a.m_action);
        return b;
    }
    // A group as the tests compare it: the file name, then the start page and page count of its
    // first range only.
    struct Group {
        std::u16string name;
        int start, count;
        bool operator==(const Group &) const = default;
    };
    // Runs SplitByBookmarks for the two levels, optionally reports its result, and flattens the
    // groups into Group values.
    std::vector<Group> split(int first, int second, bool *ok = nullptr) {
        CArray<CGroupOfPageRanges> groups;
        bool result = m_doc.SplitByBookmarks(first, second, groups);
        if (ok)
            *ok = result;
        std::vector<Group> out;
        for (int i = 0; i < groups.GetSize(); ++i)
            out.push_back({groups[i].Filename.GetString(), groups[i][0].StartPage, groups[i][0].NumPages});
        return out;
    }
    TempFile m_file{"bookmarks.pdf"};
    CAcrobatDoc m_doc;
    PDBookmark m_root = nullptr;
};

} // namespace

TEST_F(BookmarkFixture, GroupsFromLevels) {
    bool ok = false;
    EXPECT_TRUE(split(1, 1, &ok).empty()); // no bookmarks: true and nothing
    EXPECT_TRUE(ok);
    PDBookmark intro = add(m_root, "Intro", 0);
    PDBookmark body = add(m_root, "Section 1.2", 2);
    add(body, "Sub: a", 2); // same page as its parent
    add(body, "Later", 4);
    add(m_root, "Back", 1); // out of page order
    (void)intro;
    using G = Group;
    // Level 1 alone gives the top-level bookmarks sorted by page, each group running up to the
    // next one's page. Section 1.2, at page 2, is last and takes pages 2 to 5, a count of 4.
    EXPECT_EQ(split(1, 1), (std::vector<G>{{u"Intro", 0, 1}, {u"Back", 1, 1}, {u"Section 1.2", 2, 4}}));
    // With both levels, Section 1.2 keeps only its own page 2, while Sub: a, on the same page,
    // runs from 2 to 3. Child names sit under the parent's name, with ':' and '.' turned into '_'.
    std::vector<G> both = {{u"Intro", 0, 1}, {u"Back", 1, 1}, {u"Section 1.2", 2, 1},
                           {u"Section 1_2\\Sub_ a", 2, 2}, {u"Section 1_2\\Later", 4, 2}};
    EXPECT_EQ(split(1, 2), both);
    // The order of the two levels makes no difference.
    EXPECT_EQ(split(2, 1), both);
    // Level 2 alone gives only the children's groups.
    EXPECT_EQ(split(2, 2), (std::vector<G>{{u"Section 1_2\\Sub_ a", 2, 2}, {u"Section 1_2\\Later", 4, 2}}));
    // A negative level fails and yields no groups.
    EXPECT_TRUE(split(-1, 2, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(BookmarkFixture, RootOfTheDocumentHoldsItsBookmarks) {
    add(m_root, "First", 2);
    PDBookmark root = nullptr;
    // The root returned by the document is the tree the fixture added to. The title search finds
    // First there, and its page reads back as 2.
    ASSERT_TRUE(m_doc.GetBookmarkRoot(root));
    PDBookmark found = nullptr;
    ASSERT_TRUE(FindBookmarkByTitle(root, found, CStringW(u"First"), true));
    int page = -1;
    EXPECT_TRUE(m_doc.GetBookmarkPage(found, page));
    EXPECT_EQ(page, 2);
}

TEST_F(BookmarkFixture, DeadBookmarksGoAndTitlesAreFound) {
    add(m_root, "Keep", 1);
    // This branch has only web addresses, down to its children, so it goes. Mixed stays because
    // its child leads to page 3.
    PDBookmark web = add(m_root, "Web only", -1);
    add(web, "Link a", -1);
    add(web, "Link b", -1);
    PDBookmark mixed = add(m_root, "Mixed", -1);
    add(mixed, " Ch\tapter ", 3);
    ASSERT_TRUE(m_doc.RemoveDeadBookmarks());
    std::vector<std::u16string> titles;
    // Pre-order lists each parent before its children, so the survivors read Keep, Mixed, then
    // Mixed's child with its title untouched.
    EnumBookmarksPreOrder(
        m_root,
        [](PDBookmark b, void *data) {
            CStringW t;
            GetBookmarkTitleW(b, t);
            static_cast<std::vector<std::u16string> *>(data)->push_back(t.GetString());
            return true;
        },
        &titles, true);
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"Keep", u"Mixed", u" Ch\tapter "}));

    PDBookmark found = nullptr;
    // With false, the search ignores letter case and finds Mixed. With true it fails and leaves
    // found null.
    EXPECT_TRUE(FindBookmarkByTitle(m_root, found, u"mixed", false));
    EXPECT_FALSE(FindBookmarkByTitle(m_root, found, u"mixed", true));
    EXPECT_EQ(found, nullptr);
    ASSERT_TRUE(FindBookmarkByTitle(m_root, found, u" Ch\tapter ", true));
    CStringA clean;
    // With true, the title is trimmed and the tab inside becomes a blank, so ' Ch\tapter ' reads
    // 'Ch apter'.
    GetBookmarkTitleA(found, clean, true);
    EXPECT_EQ(clean, CStringA("Ch apter"));
    int page = -1;
    EXPECT_TRUE(m_doc.GetBookmarkPage(found, page));
    EXPECT_EQ(page, 3);
    // The kept bookmark still has its GoTo action, and its document is the one the fixture opened.
    EXPECT_TRUE(IsGoToBookmark(found));
    EXPECT_EQ(GetBookmarkDoc(found), m_doc.GetDoc());
}
