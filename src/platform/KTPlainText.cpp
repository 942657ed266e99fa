#include "KTPlainText.h"

#include <QTextDocument>

QString KTPlainText::toolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString KTPlainText::menuText(const QString &text)
{
    QString out = text;
    return out.replace(u'&', QStringLiteral("&&"));
}
