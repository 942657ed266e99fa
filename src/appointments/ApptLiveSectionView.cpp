/*
 * A widget with a tight vertical layout that packs its content into the top left corner.
 */
#include "ApptLiveSectionView.h"

#include <QVBoxLayout>

ApptLiveSectionView::ApptLiveSectionView(QWidget *parent)
    : QWidget(parent)
{
    // A dynamic property, readable through QObject without knowing this class.
    setProperty("apptLiveSection", true);
    sectionLayout = new QVBoxLayout(this);
    sectionLayout->setContentsMargins(0, 0, 0, 0);
    sectionLayout->setSpacing(4);
    sectionLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

ApptLiveSectionView::~ApptLiveSectionView() = default;
