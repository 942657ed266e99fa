/*
 * Answers a host's questions from public fields that a test can set, and records the host's calls
 * in others that it can read afterwards.
 */
#pragma once

#include "KTAssistantSurface.h"
#include "KTEmbeddable.h"
#include "KTRefreshableSurface.h"

#include <QList>
#include <QString>
#include <QWidget>

// Plain widgets that stand for screens in tests, each implementing some surface interfaces.
class TestEmbeddable : public QWidget, public KTEmbeddable
{
public:
    explicit TestEmbeddable(const QString &title = {}, bool ownHeader = false)
        : title(title)
        , ownHeader(ownHeader)
    {
    }
    // Keeps the values in call order, so a test can notice a repeated call as well as the final
    // mode.
    void setCompactTileMode(bool compact) override { compactCalls << compact; }
    QString surfaceTitle() const override { return title; }
    bool prefersOwnHeader() const override { return ownHeader; }
    QString title;
    bool ownHeader = false;
    QList<bool> compactCalls;
};

class TestServicePane : public TestEmbeddable, public KTRefreshableSurface, public KTAssistantSurface
{
public:
    using TestEmbeddable::TestEmbeddable;
    void refresh() override { ++refreshes; }
    bool hasAssistant() const override { return assistant; }
    bool isAssistantOpen() const override { return open; }
    // Two calls leave open as it was but toggles at 2, so an unwanted double toggle still shows.
    void toggleAssistant() override { open = !open, ++toggles; }
    void setHostShowsAssistantButton(bool shown) override { hostShows = shown; }
    int refreshes = 0;
    int toggles = 0;
    bool assistant = true;
    bool open = false;
    bool hostShows = false;
};
