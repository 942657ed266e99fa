#pragma once

// Runs a script in a web page and waits for its value. A starved machine can answer after the
// wait gave up: the answer then reaches nobody (KTCallbackScope) instead of a finished frame.

#include "KTCallbackScope.h"

#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <optional>

namespace KTTestWebScript {

// The script's value, or nothing when none came within timeoutMs.
inline std::optional<QVariant> run(QWebEnginePage *page, const QString &script,
                                   quint32 world = QWebEngineScript::MainWorld, int timeoutMs = 20000)
{
    KTCallbackScope scope;
    std::optional<QVariant> result;
    page->runJavaScript(script, world, scope([&result](const QVariant &value) { result = value; }));
    (void)QTest::qWaitFor([&result] { return result.has_value(); }, timeoutMs);
    return result;
}

} // namespace KTTestWebScript
