#include "ApptLiveSectionView.h"

#include <QVBoxLayout>

ApptLiveSectionView::ApptLiveSectionView(QWidget *parent)
    : QWidget(parent)
{
    setProperty("apptLiveSection", true);
    sectionLayout = new QVBoxLayout(this);
    sectionLayout->setContentsMargins(0, 0, 0, 0);
    sectionLayout->setSpacing(4);
    // No alignment of the whole layout: an aligned layout is laid out at its size hint, which
    // cuts wrapped notes short and draws them over each other.

}

ApptLiveSectionView::~ApptLiveSectionView() = default;
