/*
 * Lays out a centred title and reason once, in the constructor; after that the view only hands
 * their texts back and paints its own background. Both labels are children of the view and are
 * deleted with it.
 */
#include "KTWebUnavailableView.h"

#include "KTPhoneKitFont.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

KTWebUnavailableView::KTWebUnavailableView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("webUnavailable"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(6);
    // This stretch and the equal one after the labels share the spare height, so the pair stays
    // vertically centred at any size.
    column->addStretch(1);

    m_title = new QLabel(QStringLiteral("Web pages can't be shown here"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    KTPhoneKit::applyFont(m_title, 15, 500);
    m_title->setForegroundRole(QPalette::WindowText);
    column->addWidget(m_title);

    m_reason = new QLabel(QStringLiteral("The web engine's page process (QtWebEngineProcess) is missing or cannot be "
                                         "run. Everything else works as usual."),
                          this);
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setAlignment(Qt::AlignCenter);
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KTPhoneKit::applyFont(m_reason, 12, 400);
    // Palette roles, so that both follow the appearance as it changes.
    m_reason->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_reason);
    column->addStretch(1);
}

QString KTWebUnavailableView::titleText() const
{
    return m_title->text();
}

QString KTWebUnavailableView::reasonText() const
{
    return m_reason->text();
}

void KTWebUnavailableView::paintEvent(QPaintEvent *)
{
    // The colour is read from the palette at each paint, so none is stored that could go stale;
    // the labels are drawn over it afterwards.
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
}
