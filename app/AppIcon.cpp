/*
 * Paints the icon back to front on a transparent square: the sphere, then the swirl, then the
 * gloss over both. Positions and radii are fractions of the size, so the picture scales as a
 * whole, while line widths and the emboss offset also have lower limits that keep them from
 * vanishing in small icons.
 */
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

// An Archimedean spiral of two and a half turns around the centre.
QPainterPath Swirl(double size)
{
    QPainterPath path;
    const double centre = size / 2.0;
    const double turns = 2.5;
    const double maxRadius = size * 0.30;
    const int steps = 200;
    // Both ends count, so t reaches exactly 1. Each turn gets 80 segments of 4.5 degrees; at size
    // 100 the curve ends at (20, 50).
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double angle = t * turns * 2.0 * M_PI;
        const double radius = maxRadius * t;
        const QPointF p(centre + radius * std::cos(angle), centre + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

} // namespace

QImage DrawApplicationIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const double s = size;
    const QRectF ball(s * 0.04, s * 0.04, s * 0.92, s * 0.92);

    // The pale sphere, lit from the top left.
    QRadialGradient body(QPointF(s * 0.38, s * 0.34), s * 0.62, QPointF(s * 0.34, s * 0.28));
    body.setColorAt(0.0, QColor(255, 255, 255));
    body.setColorAt(0.55, QColor(228, 232, 238));
    body.setColorAt(0.9, QColor(188, 194, 206));
    body.setColorAt(1.0, QColor(160, 166, 180));
    painter.setPen(QPen(QColor(120, 126, 140), std::max(1.0, s / 64.0)));
    painter.setBrush(body);
    painter.drawEllipse(ball);

    // The swirl, embossed: a light edge above left, a dark one below right.
    const QPainterPath swirl = Swirl(s);
    const double width = std::max(1.5, s * 0.07);
    // The lower limit takes over below about 42 pixels.
    const double offset = std::max(0.5, s * 0.012);
    // Without this, drawPath would also fill the spiral with the sphere's gradient.
    painter.setBrush(Qt::NoBrush);
    auto stroke = [&](QColor colour, double dx, double dy, double w) {
        painter.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(swirl.translated(dx, dy));
    };
    stroke(QColor(255, 255, 255, 220), -offset, -offset, width);
    stroke(QColor(90, 94, 104, 200), offset, offset, width);
    // Drawn last and narrower, so the other two strokes remain as rims: at size 100 it is 5.6 wide
    // over strokes 7 wide, shifted by 1.2.
    stroke(QColor(150, 154, 164), 0, 0, width * 0.8);

    // The gloss: a soft white highlight on the upper left.
    QRadialGradient gloss(QPointF(s * 0.36, s * 0.26), s * 0.26);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 230));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    // Otherwise the last swirl pen would outline the gloss.
    painter.setPen(Qt::NoPen);
    painter.setBrush(gloss);
    painter.drawEllipse(QRectF(s * 0.12, s * 0.06, s * 0.48, s * 0.38));
    return image;
}
