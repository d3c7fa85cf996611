// The list of the stations on the reflector driven by station views written
// by hand: sorted and narrowed by the filter, opened from the connection
// bar's station count by mouse and keyboard, following the view while open.
#include "tests/ui/ui_test_support.h"
#include "ui/connection_bar.h"
#include "ui/station_list.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// Each case runs through two fresh dialogs, one filtered before the list arrives and one after, so
// neither order of calls may lose the filter. With "abc" typed, five calls narrow to DL1ABC and
// DL1ABC-7, and the count reads "2 of 5 stations"; without a filter it gives the total alone.
TEST(StationList, SortsAndFilters) {
    struct Case {
        const char *name;
        QStringList calls;
        bool live;
        QString filter;
        QStringList shown;
        QString count;
    } cases[] = {
        {"sorted regardless of case",
         {"SM0XYZ", "dl1abc", "DL1ABC-7", "DB0FOO", "N0CAL"},
         true,
         "",
         {"DB0FOO", "dl1abc", "DL1ABC-7", "N0CAL", "SM0XYZ"},
         "5 stations"},
        {"one station", {"N0CAL"}, true, "", {"N0CAL"}, "1 station"},
        {"filter anywhere in the call, any case",
         {"SM0XYZ", "DL1ABC", "DL1ABC-7", "DB0FOO", "N0CAL"},
         true,
         "abc",
         {"DL1ABC", "DL1ABC-7"},
         "2 of 5 stations"},
        {"filter with spaces around it",
         {"SM0XYZ", "DL1ABC"},
         true,
         "  sm0 ",
         {"SM0XYZ"},
         "1 of 2 stations"},
        {"filter that matches nothing", {"SM0XYZ", "DL1ABC"}, true, "ZZ", {}, "0 of 2 stations"},
        {"not logged in: nothing listed",
         {"SM0XYZ"},
         false,
         "",
         {},
         "Not logged in to a reflector"},
        {"empty reflector", {}, true, "", {}, "0 stations"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StationListDialog dialog;
        // The filter is set while the dialog still has no stations, so setStations() itself has to
        // apply it.
        dialog.filterField()->setText(c.filter);
        dialog.setStations(c.calls, c.live);
        EXPECT_EQ(dialog.shownCalls(), c.shown);
        EXPECT_EQ(dialog.countText(), c.count);
        // The reader hears the count with the list.
        EXPECT_EQ(dialog.list()->accessibleDescription(), c.count);
        // Setting the filter after the list gives the same.
        StationListDialog later;
        later.setStations(c.calls, c.live);
        later.filterField()->setText(c.filter);
        EXPECT_EQ(later.shownCalls(), c.shown);
    }
}

// The calls sort to DL1ABC, N0CAL, SM0XYZ. The first Down only moves from the filter field onto
// the top row; the second one steps to N0CAL.
TEST(StationList, DownFromTheFilterEntersTheListAndTheCursorStaysOnItsStation) {
    StationListDialog dialog;
    dialog.setStations({"SM0XYZ", "DL1ABC", "N0CAL"}, true);
    dialog.show();
    // A widget gets the keyboard focus only in the active window, so without this the hasFocus()
    // check below could not hold.
    QApplication::setActiveWindow(&dialog);
    dialog.filterField()->setFocus();
    QTest::keyClick(dialog.filterField(), Qt::Key_Down);
    EXPECT_TRUE(dialog.list()->hasFocus());
    // Stops the test here when there is no current row, as the next lines dereference it.
    ASSERT_NE(dialog.list()->currentItem(), nullptr);
    EXPECT_EQ(dialog.list()->currentItem()->text(), "DL1ABC");
    QTest::keyClick(dialog.list(), Qt::Key_Down);
    EXPECT_EQ(dialog.list()->currentItem()->text(), "N0CAL");
    // A station joins before it: the cursor stays on N0CAL.
    dialog.setStations({"SM0XYZ", "DL1ABC", "N0CAL", "DB0AAA"}, true);
    // DB0AAA sorts to the top and pushes N0CAL from row 1 to row 2. A cursor kept by row number
    // would now be on DL1ABC.
    EXPECT_EQ(dialog.list()->currentItem()->text(), "N0CAL");
    // Named for a screen reader.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog.list())->text(QAccessible::Name),
              "Stations");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog.filterField())->text(QAccessible::Name),
              "Filter call signs");
}

namespace {

// A connection bar with no station behind it: a test edits `view` and calls refresh() to bring the
// change to the bar and to an open list.
class StationListBar : public ViewFixture {
  protected:
    void SetUp() override {
        bar = std::make_unique<ConnectionBar>(nullptr);
        bar->resize(1200, 40);
        // isVisible() is true only when the parents are shown too, so the bar must be on screen
        // before the tests ask it about the station count.
        bar->show();
        view.link = LinkState::Connected;
        view.sessionLive = true;
        view.host = "127.0.0.1";
        view.port = 5300;
        // The calls and their number are separate fields of the view, so a test that changes one
        // has to change the other with it.
        view.nodes = {"SM0OWN", "DL1SIM", "DB0ABC"};
        view.nodeCount = 3;
        refresh();
    }
    void TearDown() override {
        // A test may end with the list still open or already gone. An open one is deleted while
        // the bar still exists, and flushDeletes() then clears what is left waiting for deletion.
        if (bar->stationList()) delete bar->stationList();
        bar.reset();
        flushDeletes();
    }
    void refresh() { bar->showView(view, nextParts()); }
    std::unique_ptr<ConnectionBar> bar;
};

} // namespace

TEST_F(StationListBar, TheCountOpensTheListByMouseAndKeyboard) {
    QPushButton *count = bar->stationsControl();
    ASSERT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), "3 stations on the reflector");
    // The policy is a set of bits, so this also accepts a button that takes the focus by click as
    // well as by Tab.
    EXPECT_TRUE(count->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(count)->role(), QAccessible::Button);

    QTest::mouseClick(count, Qt::LeftButton);
    StationListDialog *list = bar->stationList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->shownCalls(), (QStringList{"DB0ABC", "DL1SIM", "SM0OWN"}));
    list->close();
    // Closing only schedules the deletion, which happens here. `list` dangles from now on, so the
    // keyboard part asks the bar for the new dialog.
    flushDeletes();
    EXPECT_EQ(bar->stationList(), nullptr) << "closing the list lets it go";

    // The keyboard: a focused button takes Space (the window turns Enter
    // into a click as well).
    count->setFocus();
    QTest::keyClick(count, Qt::Key_Space);
    ASSERT_NE(bar->stationList(), nullptr);
    EXPECT_TRUE(bar->stationList()->isVisible());
}

// One dialog stays open throughout, with "dl" in its filter, and each refresh() of the bar must
// update it in place. The filter has to survive those updates.
TEST_F(StationListBar, TheOpenListFollowsTheReflector) {
    bar->showStationList();
    StationListDialog *list = bar->stationList();
    ASSERT_NE(list, nullptr);
    list->filterField()->setText("dl");
    EXPECT_EQ(list->shownCalls(), (QStringList{"DL1SIM"}));

    // Of the four calls now in the view, DL1SIM and DL9NEW match "dl", hence "2 of 4 stations",
    // while the bar counts all four.
    view.nodes << "DL9NEW";
    view.nodeCount = 4;
    refresh();
    EXPECT_EQ(list->shownCalls(), (QStringList{"DL1SIM", "DL9NEW"}));
    EXPECT_EQ(list->countText(), "2 of 4 stations");
    EXPECT_EQ(bar->stationsControl()->text(), "4 stations on the reflector");

    view.nodes.removeAll("DL1SIM");
    view.nodeCount = 3;
    refresh();
    EXPECT_EQ(list->shownCalls(), (QStringList{"DL9NEW"}));

    // The link goes down: the list says so, the count leaves the bar.
    view.link = LinkState::Reconnecting;
    // The filter is still set, yet the count must give the reason for the empty list instead of "0
    // of 0 stations".
    view.sessionLive = false;
    view.nodes.clear();
    view.nodeCount = 0;
    refresh();
    EXPECT_TRUE(list->shownCalls().isEmpty());
    EXPECT_EQ(list->countText(), "Not logged in to a reflector");
    // The bar itself is still shown, so a false here means that the control was hidden.
    EXPECT_FALSE(bar->stationsControl()->isVisible());
}
