/*
 * Keeps Qt from interpreting outside text, by escaping it or by changing the label that shows it.
 */
#include "KTPlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

QString KTPlainText::toolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // HTML would otherwise collapse line breaks and repeated spaces.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString KTPlainText::menuText(const QString &text)
{
    QString out = text;
    return out.replace(u'&', QStringLiteral("&&"));
}

void KTPlainText::setInformativeText(QMessageBox *box, const QString &text)
{
    box->setInformativeText(text);
    // Looked up after the text is set, because QMessageBox creates this label only then.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}
