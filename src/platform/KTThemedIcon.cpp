/*
 * Both overloads share one template, which runs a lambda at once and connects the same lambda to
 * the appearance signal.
 */
#include "KTThemedIcon.h"

#include "KTAppearance.h"
#include "KTImages.h"

#include <QAbstractButton>
#include <QAction>

namespace KTThemedIcon {

namespace {
template<typename Target>
void bindTo(Target *target, const QString &symbol, int size, Colour colour)
{
    if (!target)
        return;
    auto apply = [target, symbol, size, colour] {
        target->setIcon(KTImages::symbolIcon(symbol, colour ? colour() : QColor(), size));
    };
    apply();
    // With target as the context object, Qt drops the connection when target is destroyed, so the
    // captured raw pointer is not used afterwards.
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, target, apply);
}
} // namespace

void bind(QAbstractButton *button, const QString &symbol, int size, Colour colour)
{
    bindTo(button, symbol, size, std::move(colour));
}

void bind(QAction *action, const QString &symbol, int size, Colour colour)
{
    bindTo(action, symbol, size, std::move(colour));
}

} // namespace KTThemedIcon
