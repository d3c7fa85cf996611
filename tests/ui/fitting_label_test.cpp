// The one-line label with shorter forms: the longest form that its width
// holds, never a cut word, the long form for screen readers and the tooltip.
#include "tests/ui/ui_test_support.h"
#include "ui/fitting_label.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

TEST(FittingLabel, ShowsTheLongestFormThatFits) {
    FittingLabel label;
    const QStringList forms{"hold the button to talk · Space on/off · Esc off",
                            "Space on/off · Esc off", "Space"};
    label.setForms(forms);
    label.show();
    const QFontMetrics fm = label.fontMetrics();
    EXPECT_EQ(label.sizeHint().width(), label.minimumSizeHint().width() +
                                            fm.horizontalAdvance(forms[0]) -
                                            fm.horizontalAdvance(forms[2]));
    EXPECT_EQ(label.accessibleName(), forms[0]);
    struct Case {
        int width; // beyond the form's own width
        int shown;
    } cases[] = {{0, 0}, {-2, 1}, {100, 0}};
    for (const Case &c : cases) {
        label.resize(label.sizeHint().width() + c.width, label.sizeHint().height());
        EXPECT_EQ(label.text(), forms[c.shown]) << c.width;
        EXPECT_EQ(label.toolTip(), c.shown == 0 ? QString() : forms[0]);
    }
    // Narrower than the shortest: the shortest (the layout never goes there).
    label.resize(5, label.height());
    EXPECT_EQ(label.text(), forms[2]);
    // New forms apply at once.
    label.resize(label.sizeHint().width(), label.height());
    label.setForms({"no global key"});
    EXPECT_EQ(label.text(), "no global key");
    EXPECT_EQ(label.minimumSizeHint().width(), label.sizeHint().width());
}
