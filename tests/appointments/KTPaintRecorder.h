#pragma once

#include <QColor>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>

// A paint device that keeps what is drawn on it instead of pixels: each text with its place,
// pixel size and colour, and each filled or stroked shape with its bounds and colours. Painting a
// widget on it shows what a user would read and where, without reading pixels.
class KTPaintRecorder : public QPaintDevice
{
public:
    struct Text
    {
        QString text;
        QPointF at; // the baseline origin, in device pixels
        int pixelSize = 0;
        QColor color;
    };
    struct Picture
    {
        QRectF bounds; // in device pixels
        qint64 cacheKey = 0; // the drawn pixmap's, to tell which symbol it was
    };
    struct Shape
    {
        QRectF bounds;
        QColor fill; // invalid when not filled
        QColor stroke; // invalid when not stroked
    };

    explicit KTPaintRecorder(QSize size)
        : m_size(size)
        , m_engine(this)
    {
    }
    ~KTPaintRecorder() override = default;

    QList<Text> texts;
    QList<Shape> shapes;
    QList<Picture> pictures;

    QPaintEngine *paintEngine() const override { return const_cast<Engine *>(&m_engine); }

    // Paints the widget (not its children) onto a fresh recorder.
    static void paint(QWidget *widget, KTPaintRecorder &recorder)
    {
        recorder.texts.clear();
        recorder.shapes.clear();
        recorder.pictures.clear();
        widget->render(&recorder, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }

    // The texts in reading order (top to bottom, then left to right).
    QStringList readingOrder() const
    {
        QList<Text> sorted = texts;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Text &a, const Text &b) {
            if (qAbs(a.at.y() - b.at.y()) > 2)
                return a.at.y() < b.at.y();
            return a.at.x() < b.at.x();
        });
        QStringList out;
        for (const Text &t : sorted)
            out << t.text;
        return out;
    }

    const Text *find(const QString &text) const
    {
        for (const Text &t : texts)
            if (t.text == text)
                return &t;
        return nullptr;
    }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        case PdmNumColors:
            return INT_MAX;
        default:
            return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(KTPaintRecorder *owner)
            : QPaintEngine(QPaintEngine::AllFeatures)
            , m_owner(owner)
        {
        }
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        Type type() const override { return QPaintEngine::User; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &rect, const QPixmap &pixmap, const QRectF &) override
        {
            m_owner->pictures.append({painter()->deviceTransform().mapRect(rect), pixmap.cacheKey()});
        }
        void drawTextItem(const QPointF &p, const QTextItem &item) override
        {
            m_owner->texts.append({item.text(), painter()->deviceTransform().map(p), item.font().pixelSize(),
                                   painter()->pen().color()});
        }
        void drawPath(const QPainterPath &path) override { addShape(path.boundingRect()); }
        void drawRects(const QRectF *rects, int count) override
        {
            for (int i = 0; i < count; ++i)
                addShape(rects[i]);
        }
        void drawRects(const QRect *rects, int count) override
        {
            for (int i = 0; i < count; ++i)
                addShape(QRectF(rects[i]));
        }
        void drawPolygon(const QPointF *points, int count, PolygonDrawMode) override
        {
            addShape(QPolygonF(QList<QPointF>(points, points + count)).boundingRect());
        }
        void drawPolygon(const QPoint *points, int count, PolygonDrawMode mode) override
        {
            QList<QPointF> pts;
            for (int i = 0; i < count; ++i)
                pts << QPointF(points[i]);
            drawPolygon(pts.constData(), count, mode);
        }

    private:
        void addShape(const QRectF &bounds)
        {
            QPainter *p = painter();
            Shape s;
            s.bounds = p->deviceTransform().mapRect(bounds);
            if (p->brush().style() != Qt::NoBrush)
                s.fill = p->brush().color();
            if (p->pen().style() != Qt::NoPen)
                s.stroke = p->pen().color();
            m_owner->shapes.append(s);
        }
        KTPaintRecorder *m_owner;
    };

    QSize m_size;
    Engine m_engine;
};
