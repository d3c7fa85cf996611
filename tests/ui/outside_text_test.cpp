// Texts that come from outside (the reflector's error and notice texts,
// call signs, the server's name, the certificate's words) are shown as
// written: markup in them is never rendered, in labels or in tooltips.
#include "shell/station_view.h"
#include "ui/activity_panel.h"
#include "ui/connection_bar.h"
#include "ui/sidebar.h"

#include <QLabel>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>
#include <memory>

namespace {

// A text a hostile reflector could send: it would show in bold red and pull
// in a picture if the widget took it for rich text.
const QString kMarkup = QStringLiteral("<b style='color:red'>DL1ABC</b><img src='/etc/x'>");

StationView hostileView() {
    StationView v;
    v.hasCore = true;
    v.link = LinkState::Reconnecting;
    v.linkText = kMarkup;
    v.host = kMarkup;
    v.port = 5300;
    v.callsign = QStringLiteral("SM0OWN");
    v.location = kMarkup;
    v.selected = 91;
    v.talkgroups = {{91, 1, false, kMarkup, 1000, false}, {262, 2, false, {}, 0, false}};
    v.talkers = {{kMarkup, 91, 1000}};
    v.history = {{kMarkup, 262, 900}};
    v.lastHeard = {{kMarkup, 262, 1, 400, 900, 0}};
    v.notice.code = NoticeCode::Reflector;
    v.notice.text = kMarkup;
    v.certificate = kMarkup;
    return v;
}

// What a widget would render the text as: plain when the label says so, or
// when Qt's guess does not take it for rich text.
bool rendersMarkup(const QString &text, Qt::TextFormat format) {
    if (format == Qt::PlainText) return false;
    if (format == Qt::RichText) return text.contains(QStringLiteral("<b"));
    return Qt::mightBeRichText(text) && text.contains(QStringLiteral("<b"));
}

// Returns how many labels and tooltips carry the text.
int expectNothingRendered(QWidget *root) {
    int seen = 0;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(w); label && label->text().contains("DL1ABC")) {
            seen++;
            EXPECT_FALSE(rendersMarkup(label->text(), label->textFormat()))
                << label->objectName().toStdString() << ": " << label->text().toStdString();
        }
        // Tooltips have no format of their own: Qt guesses.
        if (w->toolTip().contains("DL1ABC")) {
            seen++;
            EXPECT_FALSE(rendersMarkup(w->toolTip(), Qt::AutoText))
                << w->metaObject()->className() << " tooltip: " << w->toolTip().toStdString();
        }
    }
    return seen;
}

} // namespace

TEST(OutsideText, NeverRenderedAsMarkup) {
    const StationView view = hostileView();
    {
        ConnectionBar bar(nullptr);
        bar.resize(900, 40);
        bar.show();
        bar.showView(view, kAllViewParts);
        // The link's text, its tooltip and the server's name.
        EXPECT_GE(expectNothingRendered(&bar), 3);
    }
    {
        ActivityPanel panel;
        panel.resize(500, 400);
        panel.show();
        panel.showView(view, kAllViewParts, 2000);
        // The talker and the station heard.
        EXPECT_GE(expectNothingRendered(&panel), 2);
    }
    {
        Sidebar sidebar(nullptr);
        sidebar.resize(260, 600);
        sidebar.show();
        sidebar.showView(view, kAllViewParts, 2000);
        expectNothingRendered(&sidebar); // talkers are painted on their buttons
    }
}
