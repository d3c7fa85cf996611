/*
 * Builds the About text from the current theme record each time the box opens, so it names the
 * theme in use at that moment.
 */
#include "ui/about_box.h"

#include "base/version.h"
#include "theme/omarchy_theme.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

struct AboutBox {
    Q_DECLARE_TR_FUNCTIONS(AboutBox)
};

} // namespace

QString aboutBoxText() {
    const ThemeRecord &theme = OmarchyTheme::instance()->record();
    // The names go into rich text, so their markup characters are escaped.
    const QString themeLine =
        theme.themeFound
            ? AboutBox::tr("Styled live from the Omarchy theme <b>%1</b>, in %2.")
                  .arg(theme.themeName.toHtmlEscaped(), theme.fontFamily.toHtmlEscaped())
            : AboutBox::tr("No Omarchy theme was found, so the built-in palette is used.");
    // One arg call with three values fills the markers in a single pass, so a "%1" inside a theme
    // name is not replaced in its turn.
    return AboutBox::tr(
               "<h3>Relvane %1</h3><p>A desktop client for SvxLink reflectors, for Omarchy.</p>"
               "<p>%3</p>"
               "<p>Free software under the GNU General Public License, version 3 or later. "
               "Built with the Qt toolkit, running on Qt %2.</p>")
        .arg(QString::fromLatin1(RLV_VERSION), QString::fromLatin1(qVersion()), themeLine);
}

void showAboutBox(QWidget *parent) {
    QMessageBox::about(parent, AboutBox::tr("About Relvane"), aboutBoxText());
}
