#include "ui/app_icon.h"

#include "theme/omarchy_theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// An icon made of image files that are decoded when a pixmap is asked for,
// not when they are added. QIcon's own file engine decodes every file at
// once and keeps the images for the icon's life: for the window icon's ten
// sizes that is 5.6 MB, nearly all of it the 512 and 1024 px images that
// only an X11 window manager is ever handed (and nothing on Wayland).
// Decoded images are dropped a while after their last use: on X11 every
// new top-level window (a menu, a tooltip, a dialog) asks for every size
// twice in a row, and a user opening one after the other reuses them.
class FileIconEngine final : public QIconEngine {
  public:
    explicit FileIconEngine(int holdMs) : store_(std::make_shared<Store>(holdMs)) {}
    FileIconEngine(const FileIconEngine &other)
        : QIconEngine(other), store_(std::make_shared<Store>(other.store_->hold.interval())) {
        for (const Entry &e : other.store_->entries)
            store_->entries.append({e.size, e.file, e.mode, e.state, QPixmap()});
    }

    void addFile(const QString &file, const QSize &size, QIcon::Mode mode,
                 QIcon::State state) override {
        // Only the header is read: a file that is missing or not an image
        // adds nothing, as with QIcon's own engine. The format comes from
        // the name; probing the contents would load every image format
        // plugin (0.4 MB resident with the SVG and JPEG libraries).
        QImageReader reader(file, QFileInfo(file).suffix().toLatin1());
        reader.setAutoDetectImageFormat(false);
        const QSize real = reader.canRead() ? reader.size() : QSize();
        if (!real.isValid()) return;
        store_->entries.append({size.isValid() ? size : real, file, mode, state, QPixmap()});
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        QList<QSize> sizes;
        for (const Entry &e : store_->entries)
            if (e.mode == mode && e.state == state) sizes.append(e.size);
        return sizes;
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        const Entry *e = best(size, mode, state);
        if (!e) return QSize();
        return fit(e->size, size);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        Entry *e = best(size, mode, state);
        if (!e) return QPixmap();
        if (e->decoded.isNull()) {
            // Not QPixmap(file): that also keeps the image in the global
            // pixmap cache for minutes.
            QImageReader reader(e->file, QFileInfo(e->file).suffix().toLatin1());
            reader.setAutoDetectImageFormat(false);
            e->decoded = QPixmap::fromImageReader(&reader);
        }
        store_->hold.start();
        QPixmap pm = e->decoded;
        if (pm.isNull()) return pm;
        const QSize want = fit(pm.size(), size);
        if (want != pm.size())
            pm = pm.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (e->mode != mode && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption opt(0);
            opt.palette = QGuiApplication::palette();
            const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pm, &opt);
            if (!generated.isNull()) pm = generated;
        }
        return pm;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect, pm);
    }

    bool isNull() override { return store_->entries.isEmpty(); }
    QIconEngine *clone() const override { return new FileIconEngine(*this); }
    QString key() const override { return QStringLiteral("RelvaneFileIconEngine"); }

  private:
    struct Entry {
        QSize size;
        QString file;
        QIcon::Mode mode;
        QIcon::State state;
        QPixmap decoded; // null until asked for, and again once dropped
    };
    struct Store {
        explicit Store(int holdMs) {
            hold.setSingleShot(true);
            hold.setInterval(holdMs);
            QObject::connect(&hold, &QTimer::timeout, &hold, [this] { drop(); });
        }
        void drop() {
            for (Entry &e : entries)
                e.decoded = QPixmap();
#ifdef __GLIBC__
            // The images were large; give the pages back rather than keep
            // them in the allocator's free lists.
            malloc_trim(0);
#endif
        }
        QList<Entry> entries;
        QTimer hold;
    };

    // The size an image of `have` is shown at for a request of `want`:
    // scaled down to fit, never up.
    static QSize fit(const QSize &have, const QSize &want) {
        if (have.width() <= want.width() && have.height() <= want.height()) return have;
        return have.scaled(want, Qt::KeepAspectRatio);
    }

    // The smallest entry at least as large as the request, else the largest;
    // entries of the requested mode first, then the normal ones.
    Entry *best(const QSize &size, QIcon::Mode mode, QIcon::State state) {
        const auto area = [](const QSize &s) { return qint64(s.width()) * s.height(); };
        for (QIcon::Mode m : {mode, QIcon::Normal}) {
            Entry *bigger = nullptr, *largest = nullptr;
            for (Entry &e : store_->entries) {
                if (e.mode != m || e.state != state) continue;
                const qint64 a = area(e.size);
                if (a >= area(size) && (!bigger || a < area(bigger->size))) bigger = &e;
                if (!largest || a > area(largest->size)) largest = &e;
            }
            if (bigger || largest) return bigger ? bigger : largest;
        }
        return nullptr;
    }

    std::shared_ptr<Store> store_;
};

QIcon iconOfSizes(std::initializer_list<int> sizes, int holdMs) {
    // Files go to the engine before it is wrapped: QIcon::addFile() replaces
    // an engine that has no image yet with its own.
    auto *engine = new FileIconEngine(holdMs);
    for (int size : sizes)
        engine->addFile(QStringLiteral(":/icons/app-%1.png").arg(size), QSize(size, size),
                        QIcon::Normal, QIcon::Off);
    return QIcon(engine);
}

} // namespace

QIcon appWindowIcon(int holdMs) {
    return iconOfSizes({16, 22, 24, 32, 48, 64, 128, 256, 512, 1024}, holdMs);
}

QIcon makeAppIcon(bool connected, bool transmitting) {
    const QIcon base = iconOfSizes({22, 24, 32, 48, 64}, 0);
    QPixmap pixmap = base.pixmap(64, 64);
    if (pixmap.isNull()) return base;

    const ThemeRecord &theme = OmarchyTheme::instance()->record();
    const QColor dot = transmitting ? theme.red : (connected ? theme.green : theme.darkForeground);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.background);
    p.drawEllipse(QRectF(30.84, 30.84, 34.16, 34.16));
    p.setBrush(dot);
    p.drawEllipse(QRectF(33.84, 33.84, 28.16, 28.16));
    p.end();
    return QIcon(pixmap);
}
