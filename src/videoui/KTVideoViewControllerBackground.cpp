// The background behind the user on camera: the choices (none, blur, an own image, ten colours,
// the installed presets), applying one to the call manager, remembering it, and restoring it.

#include "KTVideoViewController.h"

#include "KTNotificationCenter.h"
#include "KTPaths.h"
#include "KTSettings.h"
#include "KTVideoCallManager.h"

#include <QCollator>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace {
const QString kModeKey = QStringLiteral("KTVideoBackgroundMode");
const QString kColorKey = QStringLiteral("KTVideoBackgroundColorIndex");
const QString kImageKey = QStringLiteral("KTVideoBackgroundImagePath");
const QString kPresetKey = QStringLiteral("KTVideoBackgroundPresetFile");

struct BackgroundColour
{
    const char *name;
    QRgb rgb;
};
const BackgroundColour kColours[10] = {
    {"Slate Blue", 0x52677A}, {"Deep Navy", 0x243447},  {"Muted Teal", 0x477B78},     {"Sage Green", 0x7B8F7A},
    {"Warm Taupe", 0x8A7968}, {"Charcoal", 0x3E4247},   {"Soft Gray", 0xA3A7AA},      {"Dusty Blue", 0x71899A},
    {"Muted Burgundy", 0x704E56}, {"Deep Olive", 0x596251},
};

QColor colourAt(int i)
{
    return QColor::fromRgb(kColours[(i >= 0 && i < 10) ? i : 0].rgb);
}

// Names with numbers in numeric order (2 before 10). The collator's own numeric mode does nothing
// under the C locale, so runs of digits are compared here by value and the rest by the collator.
bool naturalLess(const QCollator &collator, const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            auto significant = [](QString digits) {
                while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
                    digits.remove(0, 1);
                return digits;
            };
            const QString na = significant(a.mid(i, ei - i)), nb = significant(b.mid(j, ej - j));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        qsizetype ei = i, ej = j;
        while (ei < a.size() && !a.at(ei).isDigit())
            ++ei;
        while (ej < b.size() && !b.at(ej).isDigit())
            ++ej;
        const int c = collator.compare(a.mid(i, ei - i), b.mid(j, ej - j));
        if (c != 0)
            return c < 0;
        i = ei;
        j = ej;
    }
    return (a.size() - i) < (b.size() - j);
}

QVariantList loadPresets()
{
    QVariantList presets;
    const QString folder = KTPaths::resourcePath(QStringLiteral("video-backgrounds"));
    if (folder.isEmpty())
        return presets;
    QDir dir(folder);
    QStringList files;
    for (const QString &f : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        const QString lower = f.toLower();
        if (lower.endsWith(QLatin1String(".jpeg")) || lower.endsWith(QLatin1String(".jpg"))
            || lower.endsWith(QLatin1String(".png")))
            files << f;
    }
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(files.begin(), files.end(), [&](const QString &a, const QString &b) { return naturalLess(collator, a, b); });
    for (const QString &f : std::as_const(files)) {
        QString base = QFileInfo(f).completeBaseName();
        if (base.toLower().startsWith(QLatin1String("keltrano-")))
            base = base.mid(9);
        base.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
        QStringList words = base.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString &w : words)
            w = w.left(1).toUpper() + w.mid(1).toLower();
        presets << QVariantMap{{"name", words.join(QLatin1Char(' '))}, {"file", f}, {"path", dir.filePath(f)}};
    }
    qInfo().noquote() << "[KTVideoViewController] " + QString::number(presets.size()) + " bundled video backgrounds";
    return presets;
}
} // namespace

const QVariantList &KTVideoViewController::presetBackgrounds()
{
    static const QVariantList presets = loadPresets();
    return presets;
}

int KTVideoViewController::presetIndexForFile(const QString &file)
{
    if (file.isEmpty())
        return -1;
    const QVariantList &presets = presetBackgrounds();
    for (int i = 0; i < presets.size(); ++i) {
        if (presets.at(i).toMap().value(QStringLiteral("file")).toString() == file)
            return i;
    }
    return -1;
}

int KTVideoViewController::currentBackgroundChoice()
{
    const int mode = KTSettings::intValue(kModeKey, 0);
    if (mode == 3)
        return 100 + KTSettings::intValue(kColorKey, 0);
    if (mode == 4) {
        const int i = presetIndexForFile(KTSettings::stringValue(kPresetKey, QString()));
        return i < 0 ? 0 : 200 + i;
    }
    return mode;
}

QList<KTVideoViewController::BackgroundChoiceEntry> KTVideoViewController::backgroundChoices()
{
    QList<BackgroundChoiceEntry> entries;
    entries.append({0, QIcon(), QStringLiteral("No Background"), false});
    entries.append({1, QIcon(), QStringLiteral("Blur"), false});
    const QString image = KTSettings::stringValue(kImageKey, QString());
    entries.append({2, QIcon(),
                    !image.isEmpty() && QFileInfo::exists(image)
                        ? QStringLiteral("Image: %1").arg(QFileInfo(image).fileName())
                        : QStringLiteral("Choose Image..."),
                    false});
    for (int i = 0; i < 10; ++i) {
        QPixmap swatch(14, 14);
        swatch.fill(Qt::transparent);
        QPainter p(&swatch);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colourAt(i));
        p.drawRoundedRect(QRectF(0, 0, 14, 14), 3, 3);
        p.end();
        entries.append({100 + i, QIcon(swatch), QString::fromLatin1(kColours[i].name), i == 0});
    }
    const QVariantList &presets = presetBackgrounds();
    for (int i = 0; i < presets.size(); ++i) {
        const QVariantMap preset = presets.at(i).toMap();
        QIcon icon;
        QImage picture(preset.value(QStringLiteral("path")).toString());
        if (!picture.isNull())
            icon = QIcon(QPixmap::fromImage(
                picture.scaled(24, 14, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        entries.append({200 + i, icon, preset.value(QStringLiteral("name")).toString(), i == 0});
    }
    return entries;
}

QMenu *KTVideoViewController::buildBackgroundMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const int current = currentBackgroundChoice();
    for (const BackgroundChoiceEntry &e : backgroundChoices()) {
        if (e.separatorBefore)
            menu->addSeparator();
        QAction *a = menu->addAction(e.icon, e.text);
        a->setCheckable(true);
        a->setChecked(e.choice == current);
        a->setData(e.choice);
    }
    return menu;
}

void KTVideoViewController::applyBackgroundChoice(int choice, QWidget *window)
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    auto changed = [] { KTNotificationCenter::instance()->post(KTVideoBackgroundDidChange, nullptr); };
    if (choice >= 200) {
        const int i = choice - 200;
        const QVariantList &presets = presetBackgrounds();
        if (i >= presets.size())
            return;
        const QVariantMap preset = presets.at(i).toMap();
        if (m->setBackgroundImage(preset.value(QStringLiteral("path")).toString())) {
            m->setBackgroundMode(2);
            KTSettings::setValue(kModeKey, 4);
            KTSettings::setValue(kPresetKey, preset.value(QStringLiteral("file")).toString());
        }
        changed();
        return;
    }
    if (choice >= 100) {
        const int i = choice - 100;
        if (i > 9)
            return;
        m->setBackgroundColor(colourAt(i));
        m->setBackgroundMode(2);
        KTSettings::setValue(kModeKey, 3);
        KTSettings::setValue(kColorKey, i);
        changed();
        return;
    }
    if (choice == 2) {
        auto *dialog = new QFileDialog(window, QStringLiteral("Choose a Background Image"), QDir::currentPath(),
                                       QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        if (window)
            dialog->setWindowModality(Qt::WindowModal);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [changed](const QString &path) {
            KTVideoCallManager *mgr = KTVideoCallManager::instance();
            if (!path.isEmpty() && mgr->setBackgroundImage(path)) {
                mgr->setBackgroundMode(2);
                KTSettings::setValue(kImageKey, path);
                KTSettings::setValue(kModeKey, 2);
            }
            changed();
        });
        dialog->open();
        return;
    }
    if (choice < 0)
        return; // not a choice any list offers
    m->setBackgroundMode(choice);
    KTSettings::setValue(kModeKey, choice);
    changed();
}

void KTVideoViewController::applySavedBackground()
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    const int mode = KTSettings::intValue(kModeKey, 0);
    const QString path = KTSettings::stringValue(kImageKey, QString());
    const bool loaded = !path.isEmpty() && m->setBackgroundImage(path);
    if (mode == 2) {
        m->setBackgroundMode(loaded ? 2 : 0);
    } else if (mode == 4) {
        const int i = presetIndexForFile(KTSettings::stringValue(kPresetKey, QString()));
        const bool ok = i >= 0
                        && m->setBackgroundImage(presetBackgrounds().at(i).toMap().value(QStringLiteral("path")).toString());
        m->setBackgroundMode(ok ? 2 : 0);
    } else if (mode == 3) {
        m->setBackgroundColor(colourAt(KTSettings::intValue(kColorKey, 0)));
        m->setBackgroundMode(2);
    } else {
        m->setBackgroundMode(qBound(0, mode, 2));
    }
}
