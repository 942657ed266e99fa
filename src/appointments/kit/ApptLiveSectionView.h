#pragma once

#include <QWidget>

class QVBoxLayout;

// A block of an appointment form whose changes go to the service at once: it carries the
// "apptLiveSection" marker, so the form's dirty tracking leaves its fields out. Used as a plain
// container too, and as the base of the sharing and appears-on sections.
class ApptLiveSectionView : public QWidget
{
public:
    explicit ApptLiveSectionView(QWidget *parent = nullptr);
    ~ApptLiveSectionView() override;

protected:
    QVBoxLayout *sectionLayout = nullptr;
};
