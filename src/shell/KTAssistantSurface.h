#pragma once

// A surface that offers the AI assistant beside it.
class KTAssistantSurface
{
public:
    virtual ~KTAssistantSurface() = default;
    virtual bool hasAssistant() const = 0;
    virtual bool isAssistantOpen() const = 0;
    virtual void toggleAssistant() = 0;
    // Whether the host's header shows the AI button now, so the surface can offer its own control.
    virtual void setHostShowsAssistantButton(bool shown) = 0;
};
